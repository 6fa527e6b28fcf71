// The Debian package installed by dpkg into a throw-away root (`dpkg --root`, which records it in
// that root's package database): the program starts under Xvfb, its automatic check still asks the
// update server, but it never downloads a package, and its updates window says that the system's
// package manager brings updates. The same program file as a per-user copy does download.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, chmodSync, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, findWindow, screenshot, closeWindow, until, sleep } from '../app/support/desktop.mjs';
import { startDriver, newSession } from '../app/support/webdriver.mjs';
import { pageReady, openUpdatesWindow } from '../app/support/bridge_pages.mjs';
import { freePort, startServer, writeUpdateSettings, processesOf } from '../app/support/update_release.mjs';
import { run, debFile, scratch, tree, userEnv, start, PACKAGE_MANAGER_TEXT } from './support/packages.mjs';

const NOTES = 'Version 99 notes.';

// dpkg into an empty root of its own; no maintainer scripts exist to run, and the libraries the
// package depends on are those of this machine.
async function dpkgRoot(root, ...args) {
  return run('dpkg', [`--root=${root}`, '--force-not-root', '--force-depends', '--force-script-chrootless',
    '--log=/dev/null', ...args]);
}

async function installIntoRoot(root) {
  for (const dir of ['info', 'updates', 'triggers']) mkdirSync(join(root, 'var/lib/dpkg', dir), { recursive: true });
  for (const file of ['status', 'available']) copyFileSync('/dev/null', join(root, 'var/lib/dpkg', file));
  await dpkgRoot(root, '-i', debFile);
}

// Everything a run needs: the root with the package, a home, a desktop, and a server offering a
// release far newer than any build with a package that anyone who asks for it will be logged for.
async function withInstalledPackage(body) {
  const work = scratch('debian');
  const root = join(work, 'root');
  const home = join(work, 'home');
  mkdirSync(home);
  const port = await freePort();
  const url = `https://127.0.0.1:${port}`;
  const manifest = { version: '99.0.0', notes: NOTES, platforms: { 'linux-x86_64': { url: `${url}/p.bin`, signature: 'c2lnbmF0dXJl' } } };
  const server = await startServer(process.env.QUORVEL_TEST_HTTPS_SERVER, work, {
    '/latest.json': { body: JSON.stringify(manifest), headers: { 'Content-Type': 'application/json' } },
    '/p.bin': { body: 'x'.repeat(4096), headers: { 'Content-Type': 'application/octet-stream' } },
  }, port);
  const desktop = await startDesktop();
  try {
    await installIntoRoot(root);
    writeUpdateSettings(join(home, '.local/share/app.quorvel'), `${url}/latest.json`);
    const env = userEnv(home, work, desktop.display, { SSL_CERT_FILE: server.ca });
    await body({ work, root, home, env, server, desktop, program: join(root, 'usr/bin/quorvel') });
  } finally {
    await desktop.stop();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

const asked = (server, path) => server.requests().filter((r) => r.target.split('?')[0] === path).length;

// Starts a program file, waits for its window and its automatic check, gives a download time to
// begin, closes the window and answers whether the package was asked for.
async function runUntilChecked(desktop, server, program, env, name) {
  const running = start(program, env);
  try {
    const id = await findWindow(desktop, 'Quorvel');
    assert.ok((await screenshot(desktop, id, name)).colours > 2, 'the page is rendered');
    await until('the automatic check', async () => asked(server, '/latest.json') > 0, { timeout: 60000 });
    await until('a download, if one comes', async () => asked(server, '/p.bin') > 0, { timeout: 8000 }).catch(() => {});
    await closeWindow(desktop, id);
    assert.deepEqual(await running.exited, { code: 0, signal: null }, running.output());
  } finally {
    running.child.kill();
  }
  return asked(server, '/p.bin') > 0;
}

test('the package installed by dpkg checks for updates but downloads none; a per-user copy of the same file does',
  { timeout: 300000 }, async () => {
    await withInstalledPackage(async ({ root, home, env, server, desktop, program }) => {
      const listed = (await run('dpkg-query', [`--root=${root}`, '-L', 'quorvel'])).stdout.split('\n');
      assert.ok(listed.includes('/usr/bin/quorvel'), 'dpkg recorded the program');

      const downloaded = await runUntilChecked(desktop, server, program, { ...env, DPKG_ROOT: root }, 'packaging-debian-main');
      assert.equal(downloaded, false, 'the package manager\'s copy asked for no package');
      assert.equal(asked(server, '/latest.json'), 1, 'it did check');
      assert.equal(existsSync(join(home, '.local/share/app.quorvel/pending-update')), false, 'nothing staged');

      // The same bytes, put in place by the user, update themselves.
      const copy = join(home, '.local/bin/quorvel');
      mkdirSync(join(home, '.local/bin'), { recursive: true });
      copyFileSync(program, copy);
      chmodSync(copy, 0o755);
      assert.equal(await runUntilChecked(desktop, server, copy, env, 'packaging-debian-copy-main'), true,
        'the per-user copy asked for the package');

      // dpkg removes what it installed.
      await dpkgRoot(root, '--purge', 'quorvel');
      assert.deepEqual(tree(root).filter((entry) => !/^\w+ var(\/|$)/.test(entry)), [], 'only the package database is left');
    });
  });

test('the updates window of the package manager\'s copy says where updates come from and offers no download',
  { timeout: 300000 }, async () => {
    await withInstalledPackage(async ({ root, env, server, desktop, program }) => {
      // The package's program file replaced by the same program built for WebDriver, so that the
      // page can be read; the package database still lists the file.
      copyFileSync(process.env.QUORVEL_AUTOMATION_EXE, program);
      chmodSync(program, 0o755);
      const driver = await startDriver({ programEnv: () => ({ ...env, DPKG_ROOT: root }) });
      try {
        const session = await newSession(driver, program);
        await pageReady(session, 'main');
        await until('the automatic check', async () => asked(server, '/latest.json') > 0, { timeout: 60000 });
        const handle = await openUpdatesWindow(desktop, session);
        await session.post('/window', { handle });
        await pageReady(session, 'updates');
        const shown = await until('the package manager\'s message', async () => {
          const state = await session.execute(`const main = document.querySelector('main.update-prompt');
            const copy = main && main.querySelector('p.update-copy');
            const notes = main && main.querySelector('p.update-notes');
            return main && { copy: copy && copy.textContent, notes: notes && notes.textContent,
              buttons: main.querySelectorAll('button').length };`);
          return state?.copy === PACKAGE_MANAGER_TEXT ? state : null;
        }, { timeout: 30000 });
        assert.deepEqual(shown, { copy: PACKAGE_MANAGER_TEXT, notes: NOTES, buttons: 0 });
        await screenshot(desktop, await findWindow(desktop, 'Check for Updates'), 'packaging-debian-updates');
        await sleep(2000);
        assert.equal(asked(server, '/p.bin'), 0, 'no download was asked for');
        assert.equal(readFileSync(program).equals(readFileSync(process.env.QUORVEL_AUTOMATION_EXE)), true, 'the program file is untouched');
        await session.end().catch(() => {});
      } finally {
        await driver.stop();
        for (const pid of processesOf(program)) {
          try {
            process.kill(pid, 'SIGTERM');
          } catch {
            // already gone
          }
        }
        await sleep(500);
      }
    });
  });
