// The program as 0.2.0 and as 0.3.0 for the update loop, a publisher's release of the newer one on
// a loopback HTTPS server, and a program installed from the older one that is pointed at that
// server.
//
// Both programs are made by the ordinary build (tests/app/CMakeLists.txt): each is the program's
// library linked with a build-identity source of its own, trusting a test key made at build time
// with `minisign -G -W`. The paths arrive in the environment.
import { spawn, execFile } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { freePort } from './webdriver.mjs';

export { freePort };

const run = promisify(execFile);

export async function minisignAvailable() {
  try {
    await run('minisign', ['-v']);
    return true;
  } catch {
    return false;
  }
}

export const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// The two programs, the release tool, the test server and the key, as the build made them.
export function buildPrograms() {
  const env = process.env;
  const pub = env.QUORVEL_LOOP_PUBKEY;
  const missing = ['QUORVEL_LOOP_OLDER', 'QUORVEL_LOOP_NEWER', 'QUORVEL_LOOP_KEY', 'QUORVEL_LOOP_PUBKEY',
    'QUORVEL_RELEASE_TOOL', 'QUORVEL_TEST_HTTPS_SERVER'].filter((name) => !env[name] || !existsSync(env[name]));
  if (missing.length > 0) throw new Error(`the update-loop programs are not built: ${missing.join(', ')}`);
  const tools = { releaseTool: env.QUORVEL_RELEASE_TOOL, httpsServer: env.QUORVEL_TEST_HTTPS_SERVER };
  return {
    key: { pub, secret: env.QUORVEL_LOOP_KEY, base64: readFileSync(pub).toString('base64') },
    older: { program: env.QUORVEL_LOOP_OLDER, ...tools },
    newer: { program: env.QUORVEL_LOOP_NEWER, ...tools },
  };
}

// Publishes `program` as `version` with the release tool into `out`, for `baseUrl`.
// `deltaFrom` names an old program file to publish a delta from (the delta's file name is answered
// as `deltaName`); `rollout` is the release tool's --rollout percentage.
export async function publish(tool, { program, version, secretKey, baseUrl, out, notes, deltaFrom, rollout }) {
  mkdirSync(out, { recursive: true });
  await run(tool, ['--version', version, '--secret-key', secretKey, '--base-url', baseUrl, '--out', out,
    '--program', program, '--notes', notes, ...(deltaFrom ? ['--delta-from', deltaFrom] : []),
    ...(rollout !== undefined ? ['--rollout', String(rollout)] : [])]);
  const manifest = JSON.parse(readFileSync(join(out, 'latest.json'), 'utf8'));
  const entry = manifest.platforms['linux-x86_64'];
  const packageName = new URL(entry.url).pathname.split('/').pop();
  const deltaName = entry.deltas ? new URL(entry.deltas[0].url).pathname.split('/').pop() : undefined;
  return { manifest, packageName, packagePath: join(out, packageName), deltaName };
}

// The loopback HTTPS server on `port`, scripted by a file; answers its URL, CA and the requests
// it logged.
export async function startServer(serverExe, dir, routes, port) {
  const script = join(dir, 'script.json');
  const log = join(dir, 'requests.jsonl');
  writeFileSync(script, JSON.stringify({ routes }));
  const child = spawn(serverExe, [script, '--log', log, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  const ready = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(JSON.parse(text.split('\n')[0]));
    });
    child.once('exit', (code) => reject(new Error(`the test server ended (${code}): ${errors}`)));
  });
  return {
    ...ready,
    script(routesNow) {
      writeFileSync(script, JSON.stringify({ routes: routesNow }));
    },
    requests() {
      if (!existsSync(log)) return [];
      return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await ended;
      }
    },
  };
}

// A copy of `program` in a folder of its own, as a user's installation would be.
export function installCopy(program) {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-installed-'));
  const path = join(dir, 'quorvel');
  copyFileSync(program, path);
  chmodSync(path, 0o755);
  return { dir, path, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Points the program's update flow at `endpoint` through "update-settings.json".
export function writeUpdateSettings(appDataDir, endpoint) {
  mkdirSync(appDataDir, { recursive: true });
  writeFileSync(join(appDataDir, 'update-settings.json'), JSON.stringify({ endpoints: [endpoint] }));
}

// Processes whose program (first argument) is `path`.
export function processesOf(path) {
  return readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === path;
    } catch {
      return false;
    }
  });
}
