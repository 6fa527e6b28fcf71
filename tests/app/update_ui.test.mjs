// The user's side of updating in the real program: the main page's indicator and the updates
// window against a release published with the publisher's tool on a loopback HTTPS server.
// A 0.2.0 program with a test key, copied to a folder of its own, finds 0.3.0, downloads and
// verifies it, offers it, installs it over its own file and restarts as 0.3.0; a package whose
// signature does not match is refused by both pages and nothing is installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { startDesktop, until, sleep, findWindow, screenshot } from './support/desktop.mjs';
import { startDriver, newSession } from './support/webdriver.mjs';
import { settle, pageReady, openUpdatesWindow } from './support/bridge_pages.mjs';
import {
  minisignAvailable, freePort, buildPrograms, publish, startServer, installCopy, writeUpdateSettings, processesOf, sha256,
} from './support/update_release.mjs';

const skip = (await minisignAvailable()) ? false : 'the minisign tool is needed';

// Under CI a layer that cannot start is a failure, never a quiet skip.
if (skip && process.env.CI === 'true') throw new Error(`cannot run under CI: ${skip}`);

const NOTES = 'Faster start.\nNew icons.';
const READY_TEXT = 'Update is ready to be installed';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// One run of the update loop's setting: the programs (built once), 0.3.0 published to the test
// server, a desktop, and the installed 0.2.0 program started through WebDriver.
async function withRelease(body, { tamper = false, otherKey = false, version = '0.3.0', delta = false, rollout } = {}) {
  const { older, newer, key } = buildPrograms();
  const work = mkdtempSync(join(tmpdir(), 'quorvel-release-'));
  const installed = installCopy(older.program);
  const port = await freePort();
  let server;
  let desktop;
  let driver;
  try {
    let secretKey = key.secret;
    if (otherKey) {
      // A key pair the program does not trust.
      secretKey = join(work, 'other.key');
      await new Promise((resolve, reject) => {
        const gen = spawn('minisign', ['-G', '-W', '-p', join(work, 'other.pub'), '-s', secretKey], { stdio: 'ignore' });
        gen.once('error', reject);
        gen.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`minisign -G ended with ${code}`))));
      });
    }
    const release = await publish(older.releaseTool, {
      program: version === '0.3.0' ? newer.program : older.program, version, secretKey, baseUrl: `https://127.0.0.1:${port}`, out: work, notes: NOTES,
      deltaFrom: delta ? older.program : undefined, rollout,
    });
    if (tamper) {
      // One byte of the package changed after signing: the signature no longer matches it.
      const bytes = readFileSync(release.packagePath);
      const at = Math.floor(bytes.length / 2);
      bytes[at] ^= 0xff;
      writeFileSync(release.packagePath, bytes);
    }
    // The package comes slowly enough that the downloading phase can be seen.
    server = await startServer(older.httpsServer, work, {
      '/latest.json': { body_file: 'latest.json', headers: { 'Content-Type': 'application/json' } },
      [`/${release.packageName}`]: { body_file: release.packageName, delay_ms: 2500, headers: { 'Content-Type': 'application/octet-stream' } },
      ...(release.deltaName ? { [`/${release.deltaName}`]: { body_file: release.deltaName, headers: { 'Content-Type': 'application/octet-stream' } } } : {}),
    }, port);
    assert.equal(server.url, `https://127.0.0.1:${port}`);
    desktop = await startDesktop({ width: 1920, height: 1080 });
    writeUpdateSettings(desktop.appDataDir, `${server.url}/latest.json?current_version={{current_version}}&target={{target}}`);
    driver = await startDriver(desktop, { SSL_CERT_FILE: server.ca });
    const session = await newSession(driver, installed.path);
    await pageReady(session, 'main');
    const [pid] = processesOf(installed.path);
    await body({ desktop, session, server, installed, release, older, newer, pid });
  } finally {
    await driver?.stop();
    for (const pid of processesOf(installed.path)) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    await sleep(500);
    await desktop?.stop();
    await server?.stop();
    installed.remove();
    rmSync(work, { recursive: true, force: true });
  }
}

const checksWith = (server, version) =>
  server.requests().filter((r) => r.target.startsWith('/latest.json?') && new URLSearchParams(r.target.split('?')[1]).get('current_version') === version);

// Collects the phase notices the page hears from now on.
async function recordPhases(session) {
  assert.deepEqual(await settle(session,
    "(window.__phases = [], window.__quorvel.listen('update-phase', (e) => window.__phases.push(e.payload.phase)).then(() => 'ok'))"),
  ['resolved', 'ok']);
}

async function indicator(session) {
  return session.execute(`const span = document.querySelector('.status-updates');
    const button = span && span.querySelector('button.status-ready');
    return span && { children: span.children.length, text: span.textContent,
      button: button && { text: button.textContent, disabled: button.disabled, type: button.type } };`);
}

async function prompt(session) {
  return session.execute(`const main = document.querySelector('main.update-prompt');
    const copy = main && main.querySelector('p.update-copy');
    const button = main && main.querySelector('button');
    const notes = main && main.querySelector('p.update-notes');
    return main && { copy: copy && copy.textContent, button: button && button.textContent,
      disabled: button && button.disabled, notes: notes && notes.textContent };`);
}

// Opens the updates window from the menu and waits until its page offers a ready update; the
// session is left on that window.
async function updatesWindowOffer(desktop, session, timeout) {
  const handle = await openUpdatesWindow(desktop, session);
  await session.post('/window', { handle });
  await pageReady(session, 'updates');
  const ready = await until('the updates page to offer the update', async () => {
    const state = await prompt(session);
    return state?.button ? state : null;
  }, { timeout });
  return { handle, ready };
}

async function shootUpdates(desktop, phase) {
  const id = await findWindow(desktop, 'Check for Updates', 10000);
  // The document may change a moment before the window shows it.
  await until(`a rendered ${phase} screenshot`, async () =>
    (await screenshot(desktop, id, `update-ui-updates-${phase}`)).colours > 2, { timeout: 10000, interval: 100 });
}

test('the indicator offers a downloaded 0.3.0, the updates window shows it ready, and the button installs it and restarts as 0.3.0',
  { skip, timeout: 600000 }, async () => {
    await withRelease(async ({ desktop, session, server, installed, newer, pid }) => {
      await recordPhases(session);
      // The first automatic check comes 5 seconds after start, with no user action.
      const offered = await until('the indicator to offer the update', async () => {
        const state = await indicator(session);
        return state?.button ? state : null;
      }, { timeout: 90000 });
      assert.deepEqual(offered.button, { text: READY_TEXT, disabled: false, type: 'button' });
      assert.equal(offered.children, 1);
      assert.equal(checksWith(server, '0.2.0').length, 1, 'one automatic check, with the running version');
      assert.ok(server.requests().some((r) => r.target.startsWith('/quorvel-0.3.0-')), 'the package was downloaded');
      assert.ok(existsSync(join(desktop.appDataDir, 'pending-update')), 'the verified package is staged');
      assert.ok((await session.execute('return window.__phases')).includes('ready'));
      await screenshot(desktop, await findWindow(desktop, 'Quorvel'), 'update-ui-main-ready');

      // (b) The updates window opened from the menu finds the staged update and offers it too,
      // with the notes, line break kept.
      const mainHandle = await session.get('/window');
      const { ready } = await updatesWindowOffer(desktop, session, 30000);
      assert.deepEqual(ready, { copy: null, button: READY_TEXT, disabled: false, notes: NOTES });
      await shootUpdates(desktop, 'ready');
      assert.ok(!server.requests().some((r, i, all) => r.target.startsWith('/quorvel-0.3.0-') && all.findIndex((o) => o.target === r.target) !== i),
        'the staged package is not downloaded again');

      // (a) Pressing the indicator's button installs the update and restarts the program.
      await session.post('/window', { handle: mainHandle });
      const { [ELEMENT]: button } = await session.post('/element', { using: 'css selector', value: '.status-updates button.status-ready' });
      session.post(`/element/${button}/click`).catch(() => {});
      await until('the 0.2.0 process to end', async () => !processesOf(installed.path).includes(pid), { timeout: 60000 });
      const [restarted] = await until('the restarted program', async () => {
        const now = processesOf(installed.path).filter((p) => p !== pid);
        return now.length ? now : null;
      }, { timeout: 30000 });
      assert.ok(restarted);
      assert.equal(sha256(installed.path), sha256(newer.program), 'the program file is the 0.3.0 build, byte for byte');
      assert.deepEqual(readdirSync(installed.dir), ['quorvel'], 'no backup or temporary file left beside the program');
      assert.equal(existsSync(join(desktop.appDataDir, 'pending-update')), false, 'the staged store is gone');
      await findWindow(desktop, 'Quorvel');
      // The restarted program's own first check says it runs 0.3.0; it is up to date now.
      await until('a check from 0.3.0', async () => checksWith(server, '0.3.0').length > 0, { timeout: 60000 });
      assert.equal(sha256(installed.path), sha256(newer.program));
    });
  });

test('with a delta from the running 0.2.0 the program fetches only the delta, rebuilds 0.3.0 and installs it',
  { skip, timeout: 600000 }, async () => {
    await withRelease(async ({ desktop, session, server, installed, release, newer, pid }) => {
      assert.ok(release.deltaName, 'the release lists a delta');
      await until('the indicator to offer the update', async () => (await indicator(session))?.button ?? null, { timeout: 90000 });
      const fetched = (name) => server.requests().filter((r) => r.target === `/${name}`).length;
      assert.equal(fetched(release.deltaName), 1, 'the delta was downloaded');
      assert.equal(fetched(release.packageName), 0, 'the whole package was not');
      const { [ELEMENT]: button } = await session.post('/element', { using: 'css selector', value: '.status-updates button.status-ready' });
      session.post(`/element/${button}/click`).catch(() => {});
      await until('the 0.2.0 process to end', async () => !processesOf(installed.path).includes(pid), { timeout: 60000 });
      await until('a check from 0.3.0', async () => checksWith(server, '0.3.0').length > 0, { timeout: 60000 });
      assert.equal(sha256(installed.path), sha256(newer.program), 'the rebuilt program file is the 0.3.0 build, byte for byte');
      assert.equal(fetched(release.packageName), 0, 'the whole package was never fetched');
    }, { delta: true });
  });

test('a package with a bad signature is refused by the indicator and by the updates window, and nothing is installed',
  { skip, timeout: 600000 }, async () => {
    await withRelease(async ({ desktop, session, server, installed, release, older, pid }) => {
      await recordPhases(session);
      // The indicator's automatic check finds 0.3.0, downloads it, hears it rejected and is idle.
      await until('the indicator to hear the rejection', async () =>
        (await session.execute('return window.__phases')).includes('rejected'), { timeout: 90000 }).catch(async (error) => {
        error.message += `; phases ${JSON.stringify(await session.execute('return window.__phases'))}, requests ${
          JSON.stringify(server.requests().map((r) => r.target))}, indicator ${JSON.stringify(await indicator(session))}`;
        throw error;
      });
      const idle = await until('the indicator to be empty', async () => {
        const state = await indicator(session);
        return state && state.children === 0 ? state : null;
      }, { timeout: 10000 });
      assert.deepEqual(idle, { children: 0, text: '', button: null });
      assert.equal(checksWith(server, '0.2.0').length, 1);
      assert.equal(server.requests().filter((r) => r.target === `/${release.packageName}`).length, 1);
      assert.equal(existsSync(join(desktop.appDataDir, 'pending-update')), false, 'nothing staged');

      // The updates window: checking (the manifest now comes slowly), downloading, rejected.
      server.script({
        '/latest.json': { body_file: 'latest.json', delay_ms: 3000, headers: { 'Content-Type': 'application/json' } },
        [`/${release.packageName}`]: { body_file: release.packageName, delay_ms: 2500, headers: { 'Content-Type': 'application/octet-stream' } },
      });
      await sleep(1100); // the server notices a changed script by its modification time
      const updatesHandle = await openUpdatesWindow(desktop, session);
      await session.post('/window', { handle: updatesHandle });
      await pageReady(session, 'updates');
      const phases = [];
      const seen = async (copy, name) => {
        const state = await until(`the updates page to show "${copy}"`, async () => {
          const now = await prompt(session);
          return now?.copy === copy ? now : null;
        }, { timeout: 60000, interval: 100 });
        phases.push(name);
        await shootUpdates(desktop, name);
        return state;
      };
      await seen('Checking for updates\u2026', 'checking');
      const downloading = await seen('A new version is available and is being downloaded.', 'downloading');
      assert.equal(downloading.notes, NOTES);
      const rejected = await seen('This update was not installed.', 'rejected');
      assert.deepEqual(rejected, { copy: 'This update was not installed.', button: null, disabled: null, notes: null });
      assert.deepEqual(phases, ['checking', 'downloading', 'rejected']);
      // It stays there.
      await sleep(1500);
      assert.equal((await prompt(session)).copy, 'This update was not installed.');

      // The indicator is still idle, and nothing was installed: same program file, same process.
      await session.post('/window', { handle: (await session.get('/window/handles')).find((h) => h !== updatesHandle) });
      assert.deepEqual(await indicator(session), { children: 0, text: '', button: null });
      assert.equal(sha256(installed.path), sha256(older.program));
      assert.deepEqual(readdirSync(installed.dir), ['quorvel']);
      assert.equal(existsSync(join(desktop.appDataDir, 'pending-update')), false);
      assert.deepEqual(processesOf(installed.path), [pid]);
    }, { tamper: true });
  });

test('a release published with --rollout 0 reaches no copy on its own; the updates window still finds it',
  { skip, timeout: 600000 }, async () => {
    await withRelease(async ({ desktop, session, server, installed, release, older, pid }) => {
      assert.deepEqual(release.manifest.rollout, { percent: 0 });
      await recordPhases(session);
      const packageRequests = () => server.requests().filter((r) => r.target === `/${release.packageName}`).length;
      // The automatic check asks the server, which names 0.3.0; the rollout holds it back.
      await until('the automatic check', async () => checksWith(server, '0.2.0').length > 0, { timeout: 60000 });
      // Time for a download to start had the check offered the release.
      await sleep(8000);
      assert.equal(packageRequests(), 0, 'the package was never asked for');
      assert.equal(existsSync(join(desktop.appDataDir, 'pending-update')), false, 'nothing staged');
      assert.deepEqual(await indicator(session), { children: 0, text: '', button: null });
      assert.deepEqual(await session.execute('return window.__phases'), [], 'no phase was broadcast');

      // The user asks: a manual check sees the release, and the updates window downloads it.
      const { ready } = await updatesWindowOffer(desktop, session, 60000);
      assert.deepEqual(ready, { copy: null, button: READY_TEXT, disabled: false, notes: NOTES });
      assert.equal(packageRequests(), 1);
      assert.equal(sha256(installed.path), sha256(older.program), 'nothing was installed');
      assert.deepEqual(processesOf(installed.path), [pid]);
    }, { rollout: 0 });
  });

test('a package staged in one run is installed at the next start, which restarts into 0.3.0',
  { skip, timeout: 600000 }, async () => {
    await withRelease(async ({ desktop, server, installed, newer, older, pid }) => {
      await until('the package to be staged', async () => existsSync(join(desktop.appDataDir, 'pending-update', 'meta.json')),
        { timeout: 90000 });
      // The user ends the program without installing; the staged store stays on disk.
      process.kill(pid, 'SIGTERM');
      await until('the 0.2.0 process to end', async () => !processesOf(installed.path).includes(pid), { timeout: 30000 });
      assert.equal(sha256(installed.path), sha256(older.program));
      assert.ok(existsSync(join(desktop.appDataDir, 'pending-update', 'package.bin')));

      // The next start installs it before any window shows, then starts again as 0.3.0, with the
      // same arguments: a GTK option among them, which the toolkit takes out of argv.
      const gtkOption = `--display=${desktop.display}`;
      const child = spawn(installed.path, [gtkOption, '--matter'], {
        env: { ...desktop.programEnv(), SSL_CERT_FILE: server.ca }, stdio: 'ignore', detached: true,
      });
      child.unref();
      await until('the program file to be the 0.3.0 build', async () => sha256(installed.path) === sha256(newer.program),
        { timeout: 60000 });
      await until('a check from 0.3.0', async () => checksWith(server, '0.3.0').length > 0, { timeout: 60000 });
      assert.deepEqual(readdirSync(installed.dir), ['quorvel'], 'no backup or temporary file left beside the program');
      assert.equal(existsSync(join(desktop.appDataDir, 'pending-update')), false, 'the staged store is gone');
      assert.equal(processesOf(installed.path).length, 1, 'one program runs: the restarted 0.3.0');
      const [restarted] = processesOf(installed.path);
      assert.deepEqual(readFileSync(`/proc/${restarted}/cmdline`, 'utf8').split('\0').slice(1, 3), [gtkOption, '--matter']);
      await findWindow(desktop, 'Quorvel');
    });
  });

for (const [name, options, version] of [
  ['a package signed with another key', { otherKey: true }, '0.3.0'],
  ['an older signed release', { version: '0.1.0' }, '0.1.0'],
]) {
  test(`${name} is never installed and 0.2.0 still starts`, { skip, timeout: 600000 }, async () => {
    await withRelease(async ({ desktop, server, installed, older, pid }) => {
      // The automatic check comes 5 s after start; give it and a download time to happen.
      await until('the automatic check', async () => checksWith(server, '0.2.0').length > 0, { timeout: 60000 });
      await sleep(8000);
      assert.equal(existsSync(join(desktop.appDataDir, 'pending-update')), false, 'nothing staged');
      process.kill(pid, 'SIGTERM');
      await until('the 0.2.0 process to end', async () => !processesOf(installed.path).includes(pid), { timeout: 30000 });
      const child = spawn(installed.path, [], {
        env: { ...desktop.programEnv(), SSL_CERT_FILE: server.ca }, stdio: 'ignore', detached: true,
      });
      child.unref();
      await findWindow(desktop, 'Quorvel');
      // The restarted copy's check at start: a kept manifest that offers a release is asked about
      // again (an offer is the server's of now), and another key's package is fetched and refused
      // again; one that offers nothing newer answers without a request.
      if (version === '0.3.0') {
        await until('a second check from 0.2.0', async () => checksWith(server, '0.2.0').length > 1, { timeout: 60000 });
        await until('the package asked for again', async () =>
          server.requests().filter((r) => r.target.startsWith('/quorvel-0.3.0-')).length > 1, { timeout: 60000 });
      } else {
        await sleep(10000);
        assert.equal(checksWith(server, '0.2.0').length, 1, 'the check at start answered from the kept manifest');
      }
      assert.equal(sha256(installed.path), sha256(older.program), 'the program file is unchanged');
      assert.deepEqual(readdirSync(installed.dir), ['quorvel']);
      assert.ok(!server.requests().some((r) => r.target.startsWith(`/quorvel-${version}-`) && version === '0.1.0'),
        'an older release is not even downloaded');
    }, options);
  });
}
