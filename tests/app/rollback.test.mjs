// The real program undoes an update that cannot start. The update-loop 0.2.0 program, installed
// as a user's copy, finds a staged 0.3.0 at its start, replaces itself and restarts into it,
// waiting for it:
// - a 0.3.0 build that exits with 1 at once, or dies of SIGSEGV, is undone: the same 0.2.0 file is
//   back in place and running (its window shows), and its automatic check does not fetch 0.3.0
//   again from a server that still offers it;
// - the real 0.3.0 shows its page and answers it: it records itself healthy, and the previous
//   program is removed after that record, never before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, findWindow, until, sleep } from './support/desktop.mjs';
import {
  buildPrograms, freePort, installCopy, minisignAvailable, processesOf, publish, sha256, startServer, writeUpdateSettings,
} from './support/update_release.mjs';

const trialDir = process.env.QUORVEL_TRIAL_PROGRAMS;
let programs;
let skip = false;
try {
  programs = buildPrograms();
  if (!trialDir || !existsSync(join(trialDir, 'exit-0.3.0'))) skip = 'the trial programs are not built';
} catch (error) {
  skip = error.message;
}
if (!skip && !(await minisignAvailable())) skip = 'minisign is not installed';
if (skip && process.env.CI === 'true') throw new Error(`cannot run under CI: ${skip}`);

const readRecord = (appDataDir) => {
  try {
    return JSON.parse(readFileSync(join(appDataDir, 'program-health.json'), 'utf8'));
  } catch {
    return null;
  }
};

// Publishes `program` as 0.3.0 into `work`, stages that package as a download leaves it, and
// answers the server's routes that offer the same release to the check.
async function stageRelease(work, desktop, url, program) {
  const { manifest, packagePath, packageName } = await publish(programs.older.releaseTool, {
    program, version: '0.3.0', secretKey: programs.key.secret, baseUrl: url, out: work, notes: 'The 0.3.0 release.',
  });
  const staged = join(desktop.appDataDir, 'pending-update');
  mkdirSync(staged, { recursive: true });
  copyFileSync(packagePath, join(staged, 'package.bin'));
  writeFileSync(join(staged, 'meta.json'), JSON.stringify({
    version: '0.3.0', notes: manifest.notes ?? '', signature: manifest.platforms['linux-x86_64'].signature,
  }));
  writeUpdateSettings(desktop.appDataDir, `${url}/latest.json`);
  const routes = {
    '/latest.json': { body_file: 'latest.json', headers: { 'Content-Type': 'application/json' } },
    [`/${packageName}`]: { body_file: packageName, headers: { 'Content-Type': 'application/octet-stream' } },
  };
  return { routes, packageName };
}

// Starts the installed copy; answers its end.
function start(desktop, path, server) {
  const child = spawn(path, [], { env: { ...desktop.programEnv(), SSL_CERT_FILE: server.ca }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { exited, output: () => output };
}

const endAll = async (path) => {
  for (const pid of processesOf(path)) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* gone already */ }
  }
  await until('the program to end', async () => processesOf(path).length === 0, { timeout: 20000 });
};

for (const broken of [
  { name: 'exits with 1 at once', file: 'exit-0.3.0' },
  { name: 'dies of SIGSEGV before the window', file: 'segv-0.3.0' },
]) {
  test(`a 0.3.0 that ${broken.name} is undone at start-up: 0.2.0 runs again and is not updated again`,
    { skip, timeout: 240000 }, async (t) => {
      const work = mkdtempSync(join(tmpdir(), 'quorvel-rollback-'));
      const port = await freePort();
      const url = `https://127.0.0.1:${port}`;
      const desktop = await startDesktop();
      const copy = installCopy(programs.older.program);
      let server;
      try {
        const { routes, packageName } = await stageRelease(work, desktop, url, join(trialDir, broken.file));
        server = await startServer(programs.older.httpsServer, work, routes, port);
        const first = start(desktop, copy.path, server);
        const ended = await Promise.race([first.exited, sleep(90000).then(() => 'still running')]);
        assert.deepEqual(ended, { code: 0, signal: null }, first.output());

        assert.equal(sha256(copy.path), sha256(programs.older.program), 'the same 0.2.0 file is back');
        assert.equal(existsSync(`${copy.path}.previous`), false);
        assert.deepEqual(readRecord(desktop.appDataDir)?.rolledBack, ['0.3.0']);
        await findWindow(desktop, 'Quorvel', 90000);
        assert.equal(processesOf(copy.path).length, 1, 'one 0.2.0 runs');

        // Its automatic check asks the server, which still offers 0.3.0, and fetches nothing.
        await until('the automatic check', async () => server.requests().some((r) => r.target === '/latest.json'), { timeout: 90000 });
        await sleep(3000);
        assert.equal(server.requests().filter((r) => r.target === `/${packageName}`).length, 0, 'no download of 0.3.0');
        assert.equal(existsSync(join(desktop.appDataDir, 'pending-update')), false);
        t.diagnostic(`record: ${JSON.stringify(readRecord(desktop.appDataDir))}`);
      } finally {
        await endAll(copy.path);
        copy.remove();
        await desktop.stop();
        await server?.stop();
        rmSync(work, { recursive: true, force: true });
      }
    });
}

test('a healthy 0.3.0 records itself healthy, and only then the previous program goes', { skip, timeout: 240000 }, async (t) => {
  const work = mkdtempSync(join(tmpdir(), 'quorvel-rollback-'));
  const port = await freePort();
  const url = `https://127.0.0.1:${port}`;
  const desktop = await startDesktop();
  const copy = installCopy(programs.older.program);
  let server;
  try {
    const { routes } = await stageRelease(work, desktop, url, programs.newer.program);
    server = await startServer(programs.older.httpsServer, work, routes, port);
    const first = start(desktop, copy.path, server);
    // Watched from outside while the restart runs: whenever the previous program is gone, the
    // record already says healthy.
    const seen = [];
    let done = false;
    first.exited.then(() => (done = true));
    while (!done) {
      const record = readRecord(desktop.appDataDir);
      seen.push({ previous: existsSync(`${copy.path}.previous`), state: record?.state ?? null });
      await sleep(5);
    }
    const ended = await first.exited;
    assert.deepEqual(ended, { code: 0, signal: null }, first.output());
    const kept = seen.findIndex((s) => s.previous);
    assert.ok(kept >= 0, 'the previous program was kept during the restart');
    assert.deepEqual(seen.slice(kept).filter((s) => !s.previous && s.state !== 'healthy'), [],
      'the previous program went before the record said healthy');
    assert.deepEqual(readRecord(desktop.appDataDir), { attempts: 0, rolledBack: [], state: 'healthy', version: '0.3.0' });
    assert.equal(existsSync(`${copy.path}.previous`), false);
    assert.equal(sha256(copy.path), sha256(programs.newer.program));
    await findWindow(desktop, 'Quorvel', 90000);
    t.diagnostic(`${seen.length} samples during the restart`);
  } finally {
    await endAll(copy.path);
    copy.remove();
    await desktop.stop();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
