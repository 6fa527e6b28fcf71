// The time from "install" to the new version's first paint, against starting that version
// directly, under Xvfb + openbox.
//   node install_restart.mjs <0.2.0 program> <0.3.0 program> <release tool> <secret key> [rounds]
// Three measurements, rounds alternating, medians reported:
// - On request: a copy of 0.2.0 runs (started through WebKitWebDriver), finds 0.3.0 on the loopback
//   HTTPS server (QUORVEL_TEST_HTTPS_SERVER), downloads and verifies it; measured from pressing the
//   indicator's install button to 0.3.0's first paint. Skipped when the server or WebKitWebDriver
//   (QUORVEL_WEBDRIVER, else on PATH) is missing.
// - At start-up: a copy of 0.2.0 starts with 0.3.0 staged (signed, as a download leaves it),
//   replaces itself, restarts into 0.3.0 and waits for it to record itself healthy; measured from
//   spawning 0.2.0 to 0.3.0's first paint. This start pays for two program starts.
// - Floor: a copy of 0.3.0 started directly, spawn to first paint.
// The restarted program inherits the output that carries the QUORVEL_PAINT_MARKS marks. Both
// programs are stripped first, as the packages ship them: the debugging sections of a build tree
// would make verifying and writing the package several times dearer than in a release.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, sleep } from '../tests/app/support/desktop.mjs';
import { freePort, installCopy, processesOf, publish, startServer, writeUpdateSettings } from '../tests/app/support/update_release.mjs';
import { newSession, startDriver } from '../tests/app/support/webdriver.mjs';
import { pageReady } from '../tests/app/support/bridge_pages.mjs';

const [olderBuilt, newerBuilt, releaseTool, secretKey, roundsText = '5'] = process.argv.slice(2);
const rounds = Number(roundsText);
const work = mkdtempSync(join(tmpdir(), 'quorvel-bench-install-'));
const stripped = (path, version) => {
  const out = join(work, `quorvel-${version}`);
  execFileSync('strip', ['-o', out, path]);
  return out;
};
const olderPath = stripped(olderBuilt, '0.2.0');
const newerPath = stripped(newerBuilt, '0.3.0');
const port = await freePort();
const release = await publish(releaseTool, {
  program: newerPath, version: '0.3.0', secretKey, baseUrl: `https://127.0.0.1:${port}`, out: work, notes: '',
});
const serverExe = process.env.QUORVEL_TEST_HTTPS_SERVER;
const webDriver = process.env.QUORVEL_WEBDRIVER ?? 'WebKitWebDriver';
process.env.QUORVEL_WEBDRIVER = webDriver;
const onPath = (name) => name.includes('/') ? existsSync(name)
  : (process.env.PATH ?? '').split(':').some((dir) => dir && existsSync(join(dir, name)));
const canRequest = Boolean(serverExe) && onPath(webDriver);
const server = canRequest ? await startServer(serverExe, work, {
  '/latest.json': { body_file: 'latest.json', headers: { 'Content-Type': 'application/json' } },
  [`/${release.packageName}`]: { body_file: release.packageName, headers: { 'Content-Type': 'application/octet-stream' } },
}, port) : undefined;

async function firstPaint(desktop, path) {
  const started = process.hrtime.bigint();
  const child = spawn(path, [], { env: { ...desktop.programEnv(), QUORVEL_PAINT_MARKS: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
  let paint;
  let buffer = '';
  child.stderr.on('data', (chunk) => {
    buffer += chunk;
    const match = /quorvel-mark main first-paint (\d+)/.exec(buffer);
    if (match) paint ??= BigInt(match[1]);
  });
  const deadline = Date.now() + 120000;
  while (!paint && Date.now() < deadline) await sleep(10);
  if (!paint) throw new Error(`${path}: no first paint`);
  return Number(paint - started) / 1e6;
}

async function endAll(desktop, path) {
  // Every process of the copy: the waiting 0.2.0 (until the new one is healthy) and the new one.
  for (let waited = 0; waited < 30000; waited += 100) {
    const pids = processesOf(path);
    if (pids.length === 0) break;
    for (const pid of pids) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone already */ }
    }
    await sleep(100);
  }
  rmSync(desktop.appDataDir, { recursive: true, force: true });
}

async function install(desktop) {
  const copy = installCopy(olderPath);
  const staged = join(desktop.appDataDir, 'pending-update');
  mkdirSync(staged, { recursive: true });
  copyFileSync(release.packagePath, join(staged, 'package.bin'));
  writeFileSync(join(staged, 'meta.json'), JSON.stringify({
    version: '0.3.0', notes: '', signature: release.manifest.platforms['linux-x86_64'].signature,
  }));
  const ms = await firstPaint(desktop, copy.path);
  await endAll(desktop, copy.path);
  copy.remove();
  return ms;
}

// 0.2.0 running, with 0.3.0 downloaded, verified and offered by the indicator; from the press of its
// button to 0.3.0's first paint.
async function onRequest(desktop) {
  const copy = installCopy(olderPath);
  writeUpdateSettings(desktop.appDataDir, `${server.url}/latest.json`);
  const marks = [];
  let text = '';
  const driver = await startDriver(desktop, { SSL_CERT_FILE: server.ca, QUORVEL_PAINT_MARKS: '1' }, {
    onError: (chunk) => {
      text += chunk;
      for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n')) {
        const match = /quorvel-mark main first-paint (\d+)/.exec(text.slice(0, end));
        if (match) marks.push(BigInt(match[1]));
        text = text.slice(end + 1);
      }
    },
  });
  try {
    const session = await newSession(driver, copy.path);
    await pageReady(session, 'main');
    const selector = '.status-updates button.status-ready';
    const deadline = Date.now() + 120000;
    while (!(await session.execute(`return Boolean(document.querySelector('${selector}'))`))) {
      if (Date.now() > deadline) throw new Error('0.2.0 never offered the update');
      await sleep(50);
    }
    const { 'element-6066-11e4-a52e-4f735466cecf': button } = await session.post('/element', { using: 'css selector', value: selector });
    const pressed = process.hrtime.bigint();
    session.post(`/element/${button}/click`).catch(() => {});
    const paintDeadline = Date.now() + 60000;
    let paint;
    while (!(paint = marks.find((mark) => mark > pressed)) && Date.now() < paintDeadline) await sleep(10);
    if (!paint) throw new Error('0.3.0 never painted after the install');
    return Number(paint - pressed) / 1e6;
  } finally {
    await driver.stop();
    await endAll(desktop, copy.path);
    copy.remove();
  }
}

async function direct(desktop) {
  const copy = installCopy(newerPath);
  const ms = await firstPaint(desktop, copy.path);
  await endAll(desktop, copy.path);
  copy.remove();
  return ms;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const desktop = await startDesktop({ width: 1920, height: 1080 });
try {
  await direct(desktop);  // warm the file cache for both
  await install(desktop);
  const results = { direct: [], request: [], startup: [] };
  for (let round = 0; round < rounds; round++) {
    results.direct.push(await direct(desktop));
    if (server) results.request.push(await onRequest(desktop));
    results.startup.push(await install(desktop));
  }
  const line = (name, values) =>
    console.log(`${name.padEnd(24)} ${median(values).toFixed(0)} ms (${values.map((v) => v.toFixed(0)).join(', ')})`);
  const ratio = (values) => (median(values) / median(results.direct)).toFixed(3);
  console.log(`rounds: ${rounds}`);
  line('direct start', results.direct);
  if (server) {
    line('install on request', results.request);
  } else {
    console.log('install on request       skipped: QUORVEL_TEST_HTTPS_SERVER or WebKitWebDriver is missing');
  }
  line('install at start-up', results.startup);
  if (server) console.log(`ratio on request         ${ratio(results.request)} (goal <= 1.2)`);
  console.log(`ratio at start-up        ${ratio(results.startup)}`);
} finally {
  await desktop.stop();
  await server?.stop();
  rmSync(work, { recursive: true, force: true });
}
