// Two real builds of the program for the update loop, a publisher's release of the newer one on a
// loopback HTTPS server, and a program installed from the older one that is pointed at that server.
//
// The builds live in <build>/e2e-programs/ and are made once: a test key pair (made with
// `minisign -G -W` on first use and kept there, so that later runs reuse the builds), then
// 0.2.0 and 0.3.0 with that key compiled in and WebDriver automation on. Each later run only
// brings them up to date with the sources.
import { spawn, execFile } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { freePort } from './webdriver.mjs';

export { freePort };

const run = promisify(execFile);

export const sourceDir = process.env.QUORVEL_SOURCE_DIR;
export const binaryDir = process.env.QUORVEL_BINARY_DIR;
export const programsDir = binaryDir ? join(binaryDir, 'e2e-programs') : undefined;

// The tests build two extra programs (minutes on a small machine), so they run only when asked.
export const enabled = process.env.QUORVEL_E2E === '1';

export async function minisignAvailable() {
  try {
    await run('minisign', ['-v']);
    return true;
  } catch {
    return false;
  }
}

export const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// A fresh unencrypted minisign key pair in `dir`.
export async function makeKey(dir) {
  mkdirSync(dir, { recursive: true });
  const pub = join(dir, 'minisign.pub');
  const secret = join(dir, 'minisign.key');
  if (!existsSync(secret)) await run('minisign', ['-G', '-W', '-p', pub, '-s', secret]);
  return { pub, secret, base64: readFileSync(pub).toString('base64') };
}

function buildStep(args, log) {
  return new Promise((resolve, reject) => {
    const child = spawn('cmake', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    child.once('exit', (code) => {
      writeFileSync(log, output);
      if (code === 0) resolve();
      else reject(new Error(`cmake ${args.join(' ')} failed (${code}); see ${log}\n${output.slice(-3000)}`));
    });
  });
}

// Configures (first time) and builds one version; answers the paths of its outputs.
async function buildVersion(version, key, targets) {
  const dir = join(programsDir, version);
  // Configured every time (quick once done): targets added to the sources since the last run
  // are only known to the build after that.
  await buildStep(['-S', sourceDir, '-B', dir, `-DQUORVEL_VERSION=${version}`, `-DQUORVEL_UPDATER_PUBKEY=${key.base64}`,
    '-DQUORVEL_AUTOMATION=ON', '-DQUORVEL_BUILD_BENCH=OFF', '-DQUORVEL_BUILD_FUZZ=OFF'], join(programsDir, `configure-${version}.log`));
  await buildStep(['--build', dir, '-j2', '--target', ...targets], join(programsDir, `build-${version}.log`));
  return {
    program: join(dir, 'quorvel'),
    releaseTool: join(dir, 'quorvel-release'),
    httpsServer: join(dir, 'quorvel-test-https-server'),
  };
}

let built;
// The two programs, the release tool and the test server, built once per test process.
export function buildPrograms() {
  built ??= (async () => {
    const key = await makeKey(join(programsDir, 'key'));
    const older = await buildVersion('0.2.0', key, ['quorvel', 'quorvel-release', 'quorvel-test-https-server']);
    const newer = await buildVersion('0.3.0', key, ['quorvel']);
    return { key, older, newer };
  })();
  return built;
}

// Publishes `program` as `version` with the release tool into `out`, for `baseUrl`.
export async function publish(tool, { program, version, secretKey, baseUrl, out, notes }) {
  mkdirSync(out, { recursive: true });
  await run(tool, ['--version', version, '--secret-key', secretKey, '--base-url', baseUrl, '--out', out,
    '--program', program, '--notes', notes]);
  const manifest = JSON.parse(readFileSync(join(out, 'latest.json'), 'utf8'));
  const packageName = new URL(manifest.platforms['linux-x86_64'].url).pathname.split('/').pop();
  return { manifest, packageName, packagePath: join(out, packageName) };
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
