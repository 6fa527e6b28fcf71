// The per-user archive as a user meets it: unpacked anywhere, install.sh puts Quorvel under
// ~/.local without root, the installed program starts under Xvfb with its window and ends with 0,
// and uninstall.sh takes everything away again: the home is as it was before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chownSync, mkdirSync, readFileSync, rmSync, statSync, existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, findWindow, screenshot, closeWindow } from '../app/support/desktop.mjs';
import {
  run, SHARED_FILES, scratch, unpackArchive, tree, execProgram, userEnv, start, USER, handToUser,
} from './support/packages.mjs';

// A home whose name needs quoting in a desktop entry: a space, a quotation mark and a dollar sign.
function makeHome(work) {
  const home = join(work, 'home of "Ann" $HOME');
  mkdirSync(home);
  handToUser(home);
  return home;
}

test('install.sh installs into the home, the program starts and ends with 0, uninstall.sh leaves the home as it was',
  { timeout: 300000 }, async () => {
    const work = scratch('user-archive');
    const desktop = await startDesktop();
    let program;
    try {
      const home = makeHome(work);
      const env = userEnv(home, work, desktop.display);
      const before = tree(home);
      mkdirSync(join(work, 'unpacked'));
      const folder = await unpackArchive(join(work, 'unpacked'));

      const installed = await run('sh', [join(folder, 'install.sh')], { env, cwd: work, ...USER });
      const bin = join(home, '.local/bin/quorvel');
      const data = join(home, '.local/share');
      assert.match(installed.stdout, /Quorvel is installed/);
      assert.ok(readFileSync(bin).equals(readFileSync(join(folder, 'bin/quorvel'))), 'the program in ~/.local/bin');
      assert.equal(statSync(bin).mode & 0o777, 0o755);
      for (const file of SHARED_FILES.filter((f) => !f.endsWith('.desktop'))) {
        assert.ok(readFileSync(join(data, file)).equals(readFileSync(join(folder, 'share', file))), file);
      }
      // The launcher starts the installed program by its full path, quoted by the desktop entry rules.
      const entryFile = join(data, 'applications/app.quorvel.desktop');
      const entry = readFileSync(entryFile, 'utf8');
      assert.equal(execProgram(entry), bin);
      await run('desktop-file-validate', [entryFile]);
      assert.equal(entry.replace(/^Exec=.*$/m, 'Exec=quorvel'), readFileSync(join(folder, 'share/applications/app.quorvel.desktop'), 'utf8'));
      assert.deepEqual(tree(home).filter((e) => !before.includes(e)).filter((e) => e.startsWith('file ')).sort(), [
        'file .local/bin/quorvel', ...SHARED_FILES.map((f) => `file .local/share/${f}`),
      ].sort(), 'install.sh writes nothing else');

      // Installing again (a newer archive over an older one) replaces the files in place.
      await run('sh', [join(folder, 'install.sh')], { env, cwd: work, ...USER });
      assert.ok(readFileSync(bin).equals(readFileSync(join(folder, 'bin/quorvel'))));

      // The program the launcher names starts and shows its window; closing it ends it with 0.
      program = start(execProgram(entry), env, USER);
      const id = await findWindow(desktop, 'Quorvel');
      const shot = await screenshot(desktop, id, 'packaging-user-archive-main');
      assert.ok(shot.colours > 2, 'the page is rendered');
      await closeWindow(desktop, id);
      assert.deepEqual(await program.exited, { code: 0, signal: null }, program.output());
      assert.ok(existsSync(join(data, 'app.quorvel/.window-state.json')), 'the program wrote its data folder');

      // Uninstalling keeps the user's data unless asked to purge it.
      const removed = await run('sh', [join(folder, 'uninstall.sh')], { env, cwd: work, ...USER });
      assert.match(removed.stdout, /Its data folder stays/);
      assert.deepEqual(tree(home).filter((e) => !before.includes(e)).filter((e) => e.startsWith('file ')),
        ['file .local/share/app.quorvel/.window-state.json']);
      await run('sh', [join(folder, 'uninstall.sh'), '--purge'], { env, cwd: work, ...USER });
      assert.deepEqual(tree(home), before, 'nothing is left behind');
      await assert.rejects(run('sh', [join(folder, 'uninstall.sh'), '--everything'], { env, ...USER }), /usage/);
    } finally {
      program?.child.kill();
      await desktop.stop();
      rmSync(work, { recursive: true, force: true });
    }
  });

test('install.sh refuses root with another user\'s home and says why; with CDPATH exported it installs',
  { timeout: 60000 }, async () => {
    const work = scratch('user-archive-root');
    try {
      const home = makeHome(work);
      const env = userEnv(home, work, '');
      const folder = await unpackArchive(work);
      const before = tree(home);
      // sudo -E and su without "-" keep the user's HOME: everything would belong to root there.
      const refused = await run('sh', [join(folder, 'install.sh')], { env, cwd: work }).then(
        () => assert.fail('install.sh ran as root in another home'), (error) => error);
      assert.equal(refused.code, 1);
      assert.match(refused.stderr, /running as root/);
      assert.deepEqual(tree(home), before, 'nothing is written');

      // CDPATH makes a plain cd print the folder it changed to; the script must still find itself.
      const withCdpath = { ...env, CDPATH: '/' };
      await run('sh', [join(folder, 'install.sh')], { env: withCdpath, cwd: '/', ...USER });
      assert.ok(readFileSync(join(home, '.local/bin/quorvel')).equals(readFileSync(join(folder, 'bin/quorvel'))));
      await run('sh', [join(folder, 'uninstall.sh')], { env: withCdpath, cwd: '/', ...USER });
      assert.equal(existsSync(join(home, '.local/bin/quorvel')), false);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });

test('uninstall.sh removes what it can, names what it could not and fails only at the end', { timeout: 60000 }, async () => {
  const work = scratch('user-archive-left');
  try {
    const home = makeHome(work);
    const env = userEnv(home, work, '');
    const folder = await unpackArchive(work);
    await run('sh', [join(folder, 'install.sh')], { env, cwd: work, ...USER });
    // What a root run with this home leaves: a folder of root's in the user's data folder.
    const data = join(home, '.local/share/app.quorvel');
    const stuck = join(data, 'pending-update.download');
    mkdirSync(stuck, { recursive: true });
    writeFileSync(join(stuck, 'package.part'), 'part');
    chownSync(join(home, '.local/share'), USER.uid, USER.gid);
    chownSync(data, USER.uid, USER.gid);

    const left = await run('sh', [join(folder, 'uninstall.sh'), '--purge'], { env, cwd: work, ...USER }).then(
      () => assert.fail('uninstall.sh reported success with files left'), (error) => error);
    assert.equal(left.code, 1);
    assert.match(left.stderr, /could not be removed/);
    assert.match(left.stderr, /pending-update\.download\/package\.part/);
    // Everything else went, past the failure.
    assert.equal(existsSync(join(home, '.local/bin/quorvel')), false);
    assert.equal(existsSync(join(home, '.local/share/applications/app.quorvel.desktop')), false);
    assert.equal(existsSync(join(home, '.local/share/icons')), false);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
