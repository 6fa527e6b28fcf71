// The time from "install" to the new version's first paint, against starting that version
// directly, under Xvfb + openbox.
//   node install_restart.mjs <0.2.0 program> <0.3.0 program> <release tool> <secret key> [rounds]
// Install: a copy of 0.2.0 starts with 0.3.0 staged (signed, as a download leaves it), replaces
// itself, restarts into 0.3.0 and waits for it to record itself healthy; measured from spawning
// 0.2.0 to 0.3.0's first paint (the restarted program inherits the output that carries the
// QUORVEL_PAINT_MARKS marks). Floor: a copy of 0.3.0 started directly, spawn to first paint.
// Rounds alternate; medians are reported. Both programs are stripped first, as the packages ship
// them: the debugging sections of a build tree would make verifying and writing the package
// several times dearer than in a release.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, sleep } from '../tests/app/support/desktop.mjs';
import { installCopy, processesOf, publish } from '../tests/app/support/update_release.mjs';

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
const release = await publish(releaseTool, {
  program: newerPath, version: '0.3.0', secretKey, baseUrl: 'https://127.0.0.1:9', out: work, notes: '',
});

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
  const results = { install: [], direct: [] };
  for (let round = 0; round < rounds; round++) {
    results.direct.push(await direct(desktop));
    results.install.push(await install(desktop));
  }
  console.log(`rounds: ${rounds}`);
  console.log(`direct   first paint ${median(results.direct).toFixed(0)} ms (${results.direct.map((v) => v.toFixed(0)).join(', ')})`);
  console.log(`install  first paint ${median(results.install).toFixed(0)} ms (${results.install.map((v) => v.toFixed(0)).join(', ')})`);
  console.log(`ratio    ${(median(results.install) / median(results.direct)).toFixed(3)} (goal <= 1.2)`);
} finally {
  await desktop.stop();
  rmSync(work, { recursive: true, force: true });
}
