// A per-user copy installed from the archive updates itself end to end: the 0.2.0 archive installed
// with install.sh finds 0.3.0 on a publisher's site (made by the release tool, with the 0.3.0
// archive beside the manifest), downloads and stages it, and at the next start replaces the program
// in ~/.local/bin and restarts as 0.3.0. The two programs are the update-loop builds of tests/app,
// which trust a key the build made.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, findWindow, closeWindow, until } from '../app/support/desktop.mjs';
import { freePort, startServer, writeUpdateSettings, processesOf, sha256 } from '../app/support/update_release.mjs';
import {
  run, archiveName, scratch, unpackArchive, tree, userEnv, start, USER, handToUser,
} from './support/packages.mjs';

const env = process.env;
const arch = archiveName.replace(/^.*-linux-/, '');

// The build's archive with another program in it, packed again under that version's name.
async function archiveWith(program, version, work) {
  const dir = join(work, `pack-${version}`);
  mkdirSync(dir);
  const folder = await unpackArchive(dir);
  copyFileSync(program, join(folder, 'bin/quorvel'));
  const name = `quorvel-${version}-linux-${arch}`;
  if (folder !== join(dir, name)) renameSync(folder, join(dir, name));
  const file = join(work, `${name}.tar.gz`);
  await run('tar', ['-czf', file, '-C', dir, name]);
  return file;
}

test('the 0.2.0 archive installed in a home updates itself to 0.3.0: the program in ~/.local/bin is replaced',
  { timeout: 400000 }, async () => {
    const work = scratch('user-update');
    const home = join(work, 'home');
    mkdirSync(home);
    handToUser(home);
    const port = await freePort();
    const site = join(work, 'site');
    let server;
    const desktop = await startDesktop();
    const bin = join(home, '.local/bin/quorvel');
    try {
      const older = await archiveWith(env.QUORVEL_LOOP_OLDER, '0.2.0', work);
      const newer = await archiveWith(env.QUORVEL_LOOP_NEWER, '0.3.0', work);
      await run(env.QUORVEL_RELEASE_TOOL, ['--version', '0.3.0', '--secret-key', env.QUORVEL_LOOP_KEY,
        '--base-url', `https://127.0.0.1:${port}`, '--out', site, '--program', env.QUORVEL_LOOP_NEWER,
        '--notes', 'Faster start.', '--user-archive', newer]);
      // The first install of 0.3.0 stands beside the manifest, signed.
      const offered = `quorvel-0.3.0-linux-${arch}.tar.gz`;
      await run('minisign', ['-V', '-p', env.QUORVEL_LOOP_PUBKEY, '-m', join(site, offered)]);
      server = await startServer(env.QUORVEL_TEST_HTTPS_SERVER, site, {
        '/latest.json': { body_file: 'latest.json', headers: { 'Content-Type': 'application/json' } },
        [`/quorvel-0.3.0-linux-x86_64.bin`]: { body_file: 'quorvel-0.3.0-linux-x86_64.bin', headers: { 'Content-Type': 'application/octet-stream' } },
      }, port);

      const before = tree(home);
      mkdirSync(join(work, 'unpacked'));
      await run('tar', ['-xzf', older, '-C', join(work, 'unpacked')]);
      const folder = join(work, 'unpacked', `quorvel-0.2.0-linux-${arch}`);
      // The user reads the test CA from a place of its own.
      const ca = join(work, 'ca.pem');
      copyFileSync(server.ca, ca);
      chmodSync(ca, 0o644);
      const userEnvironment = userEnv(home, work, desktop.display, { SSL_CERT_FILE: ca });
      await run('sh', [join(folder, 'install.sh')], { env: userEnvironment, ...USER });
      assert.equal(sha256(bin), sha256(env.QUORVEL_LOOP_OLDER));
      writeUpdateSettings(join(home, '.local/share/app.quorvel'),
        `${server.url}/latest.json?current_version={{current_version}}`);
      handToUser(join(home, '.local/share/app.quorvel'));
      const checksFrom = (version) => server.requests().filter((r) => r.target === `/latest.json?current_version=${version}`).length;

      // First run: the automatic check finds 0.3.0, the download is verified and staged.
      const first = start(bin, userEnvironment, USER);
      const main = await findWindow(desktop, 'Quorvel');
      const staged = join(home, '.local/share/app.quorvel/pending-update/meta.json');
      await until('the update to be staged', async () => existsSync(staged), { timeout: 90000 });
      assert.equal(checksFrom('0.2.0'), 1);
      await closeWindow(desktop, main);
      assert.deepEqual(await first.exited, { code: 0, signal: null }, first.output());

      // Next start: the staged 0.3.0 replaces the program file and the program starts again.
      const second = start(bin, userEnvironment, USER);
      assert.deepEqual(await second.exited, { code: 0, signal: null }, second.output());
      const [restarted] = await until('the restarted program', async () => {
        const pids = processesOf(bin);
        return pids.length ? pids : null;
      }, { timeout: 30000 });
      assert.equal(sha256(bin), sha256(env.QUORVEL_LOOP_NEWER), 'the program in ~/.local/bin is 0.3.0, byte for byte');
      assert.deepEqual(readdirSync(join(home, '.local/bin')), ['quorvel'], 'no backup or new file beside it');
      assert.equal(existsSync(join(home, '.local/share/app.quorvel/pending-update')), false);
      const window = await findWindow(desktop, 'Quorvel');
      await until('a check from 0.3.0', async () => checksFrom('0.3.0') > 0, { timeout: 60000 });
      await closeWindow(desktop, window);
      await until('the 0.3.0 program to end', async () => !processesOf(bin).includes(restarted), { timeout: 30000 });

      // The updated copy uninstalls as cleanly as it installed.
      await run('sh', [join(folder, 'uninstall.sh'), '--purge'], { env: userEnvironment, ...USER });
      assert.deepEqual(tree(home), before);
    } finally {
      for (const pid of processesOf(bin)) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
      await desktop.stop();
      await server?.stop();
      rmSync(work, { recursive: true, force: true });
    }
  });
