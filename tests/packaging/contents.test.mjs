// What the Debian package and the per-user archive hold, checked with the tools of the system:
// dpkg-deb, tar, appstreamcli and desktop-file-validate.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  run, version, debFile, archiveFile, archiveName, ICONS, SHARED_FILES, scratch, unpackArchive,
} from './support/packages.mjs';

const dpkgField = async (field) => (await run('dpkg-deb', ['-f', debFile, field])).stdout.trim();

test('the Debian package puts the program, launcher, icons and metadata under /usr and depends on its libraries', async () => {
  const listing = (await run('dpkg-deb', ['-c', debFile])).stdout.trim().split('\n').map((line) => {
    const [mode, owner, , , , ...rest] = line.split(/\s+/);
    return { mode, owner, path: rest.join(' ') };
  });
  const files = listing.filter((e) => !e.mode.startsWith('d')).map((e) => e.path).sort();
  assert.deepEqual(files, ['./usr/bin/quorvel', ...SHARED_FILES.map((f) => `./usr/share/${f}`)].sort());
  assert.ok(listing.every((e) => e.owner === 'root/root'), 'every file belongs to root');
  assert.equal(listing.find((e) => e.path === './usr/bin/quorvel').mode, '-rwxr-xr-x');
  assert.ok(listing.filter((e) => e.path.startsWith('./usr/share/')).every((e) => e.mode === 'drwxr-xr-x' || e.mode === '-rw-r--r--'));

  assert.equal(await dpkgField('Package'), 'quorvel');
  assert.equal(await dpkgField('Version'), version.replace(/^(\d+\.\d+\.\d+)-/, '$1~'));
  assert.equal(await dpkgField('Architecture'), (await run('dpkg', ['--print-architecture'])).stdout.trim());
  // dpkg-shlibdeps found the libraries the program links, each with a lowest version.
  const depends = (await dpkgField('Depends')).split(/,\s*/);
  for (const library of ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libcurl4', 'libsodium23', 'libarchive13', 'libbrotli1', 'libstdc++6']) {
    assert.ok(depends.some((d) => new RegExp(`^${library.replace(/[+.]/g, '\\$&')} \\(>= [^)]+\\)$`).test(d)), `Depends names ${library}: ${depends}`);
  }
  // No maintainer scripts: the icon and desktop caches follow through dpkg triggers.
  const control = (await run('sh', ['-c', 'dpkg-deb --ctrl-tarfile "$1" | tar -t', 'sh', debFile])).stdout.trim().split('\n');
  assert.deepEqual(control.map((e) => e.replace(/^\.\//, '')).filter(Boolean).sort(), ['control', 'md5sums']);
});

test('the per-user archive holds the same files in one folder with install.sh and uninstall.sh', async () => {
  const entries = (await run('tar', ['-tzf', archiveFile])).stdout.trim().split('\n').filter((e) => !e.endsWith('/')).sort();
  assert.deepEqual(entries, [
    `${archiveName}/bin/quorvel`, `${archiveName}/install.sh`, `${archiveName}/uninstall.sh`,
    ...SHARED_FILES.map((f) => `${archiveName}/share/${f}`),
  ].sort());
  assert.match(archiveName, new RegExp(`^quorvel-${version.replace(/[.+]/g, '\\$&')}-linux-[A-Za-z0-9_]+$`));

  // Both packages carry the same program and files.
  const work = scratch('contents');
  try {
    const folder = await unpackArchive(work);
    await run('dpkg-deb', ['-x', debFile, join(work, 'root')]);
    const same = (a, b) => assert.ok(readFileSync(a).equals(readFileSync(b)), `${a} equals ${b}`);
    same(join(folder, 'bin/quorvel'), join(work, 'root/usr/bin/quorvel'));
    for (const file of SHARED_FILES) same(join(folder, 'share', file), join(work, 'root/usr/share', file));
    for (const script of ['bin/quorvel', 'install.sh', 'uninstall.sh']) {
      assert.equal(statSync(join(folder, script)).mode & 0o777, 0o755, script);
    }
    assert.equal(readFileSync(join(folder, 'bin/quorvel')).subarray(0, 4).toString('latin1'), '\x7fELF');
    for (const icon of ICONS.filter((i) => i.endsWith('.png'))) {
      const size = icon.split('/')[2].replace('@2', '');
      const [w, h] = size.split('x').map(Number);
      const { stdout } = await run('identify', ['-format', '%w %h', join(folder, 'share', icon)]);
      assert.ok(stdout === `${w} ${h}` || (icon.includes('@2') && stdout === `${w * 2} ${h * 2}`), `${icon} is ${stdout}`);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('the AppStream metadata and the desktop entry pass their validators and describe this release', async () => {
  const work = scratch('metadata');
  try {
    const folder = await unpackArchive(work);
    const metainfo = join(folder, 'share/metainfo/app.quorvel.metainfo.xml');
    const entry = join(folder, 'share/applications/app.quorvel.desktop');
    const validated = await run('appstreamcli', ['validate', '--no-net', metainfo]);
    assert.match(validated.stdout, /Validation was successful/);
    await run('desktop-file-validate', [entry]);

    const xml = readFileSync(metainfo, 'utf8');
    assert.match(xml, /<component type="desktop-application">/);
    assert.match(xml, /<launchable type="desktop-id">app\.quorvel\.desktop<\/launchable>/);
    assert.match(xml, /<icon type="stock">quorvel<\/icon>/);
    assert.match(xml, /<content_rating type="oars-1\.1"\/>/);
    assert.match(xml, new RegExp(`<release version="${version.replace(/[.+]/g, '\\$&')}" date="\\d{4}-\\d{2}-\\d{2}"/>`));
    const desktop = readFileSync(entry, 'utf8');
    assert.match(desktop, /^Exec=quorvel$/m);
    assert.match(desktop, /^Icon=quorvel$/m);
    assert.match(desktop, /^StartupWMClass=app\.quorvel$/m);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
