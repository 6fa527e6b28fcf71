// Start-up and memory of the real program against the floor program, under Xvfb + openbox.
//   node app_startup.mjs <quorvel> <bench_floor_window> [rounds]
// Start-up: from spawning the process to the main web view's first paint after its document
// committed (both programs write the same marks, QUORVEL_PAINT_MARKS). Memory: PSS summed over
// the process and all its descendants (the web and network processes), 3 s after the page
// finished loading. Rounds alternate between the two programs; medians are reported.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { startDesktop, sleep } from '../tests/app/support/desktop.mjs';

const [programPath, floorPath, roundsText = '5'] = process.argv.slice(2);
const rounds = Number(roundsText);

function descendants(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), ppid);
    } catch {}
  }
  const found = [root];
  for (let i = 0; i < found.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === found[i]) found.push(pid);
  }
  return found;
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
    } catch {}
  }
  return total;
}

async function measure(desktop, path) {
  const started = process.hrtime.bigint();
  const child = spawn(path, [], { env: { ...desktop.programEnv(), QUORVEL_PAINT_MARKS: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
  const marks = {};
  let buffer = '';
  child.stderr.on('data', (chunk) => {
    buffer += chunk;
    for (const match of buffer.matchAll(/quorvel-mark main (\S+) (\d+)/g)) marks[match[1]] ??= BigInt(match[2]);
  });
  const deadline = Date.now() + 120000;
  while (!(marks['first-paint'] && marks.finished) && Date.now() < deadline) await sleep(20);
  if (!marks['first-paint']) throw new Error(`${path}: no first paint`);
  await sleep(3000);
  const pids = descendants(child.pid);
  const pss = pssKiB(pids);
  child.kill('SIGTERM');
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  await sleep(500);
  return {
    committedMs: Number(marks.committed - started) / 1e6,
    paintMs: Number(marks['first-paint'] - started) / 1e6,
    pssMiB: pss / 1024,
    processes: pids.length,
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const desktop = await startDesktop({ width: 1920, height: 1080 });
try {
  const results = { program: [], floor: [] };
  await measure(desktop, floorPath);  // warm the file cache for both
  await measure(desktop, programPath);
  for (let round = 0; round < rounds; round++) {
    results.floor.push(await measure(desktop, floorPath));
    results.program.push(await measure(desktop, programPath));
  }
  const summary = {};
  for (const [name, list] of Object.entries(results)) {
    summary[name] = {
      committedMs: median(list.map((r) => r.committedMs)),
      firstPaintMs: median(list.map((r) => r.paintMs)),
      pssMiB: median(list.map((r) => r.pssMiB)),
      processes: median(list.map((r) => r.processes)),
    };
  }
  console.log(`rounds: ${rounds}`);
  for (const [name, s] of Object.entries(summary)) {
    console.log(`${name.padEnd(8)} document committed ${s.committedMs.toFixed(0)} ms, first paint ${s.firstPaintMs.toFixed(0)} ms, PSS ${s.pssMiB.toFixed(1)} MiB over ${s.processes} processes`);
  }
  console.log(`ratio    first paint ${(summary.program.firstPaintMs / summary.floor.firstPaintMs).toFixed(3)} (goal <= 1.15), ` +
    `PSS ${(summary.program.pssMiB / summary.floor.pssMiB).toFixed(3)} (goal <= 1.10)`);
} finally {
  await desktop.stop();
}
