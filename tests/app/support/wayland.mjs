// A throw-away Wayland desktop for real-program tests: a headless weston with one output of a
// chosen size, a private session bus for the accessibility tree, and a temporary home. The
// program runs under GDK's Wayland backend; nothing of X11 is reachable from it.
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { until, sleep } from './desktop.mjs';
import { startSessionBus } from './session_bus.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));

export async function westonAvailable() {
  try {
    await run('weston', ['--version']);
    return true;
  } catch {
    return false;
  }
}

function exitOf(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', () => resolve());
  });
}

export async function startWaylandDesktop({ width = 1920, height = 1080, scale = 1 } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'quorvel-wayland-'));
  const compositorRuntime = join(home, 'compositor-runtime');
  mkdirSync(compositorRuntime, { mode: 0o700 });
  const socket = 'wayland-quorvel';
  let log = '';
  const weston = spawn('weston', ['--backend=headless-backend.so', `--width=${width}`, `--height=${height}`,
    `--scale=${scale}`, `--socket=${socket}`, '--idle-time=0', '--no-config'], {
    env: { ...process.env, XDG_RUNTIME_DIR: compositorRuntime, DISPLAY: '', WAYLAND_DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  weston.stdout.on('data', (chunk) => (log += chunk));
  weston.stderr.on('data', (chunk) => (log += chunk));
  const socketPath = join(compositorRuntime, socket);
  await until('weston', async () => {
    if (weston.exitCode !== null) throw new Error(`weston ended: ${log}`);
    return existsSync(socketPath);
  }, { timeout: 20000 });
  const bus = await startSessionBus();
  const dataDir = join(home, '.local', 'share');
  const desktop = {
    home,
    dataDir,
    appDataDir: join(dataDir, 'app.quorvel'),
    log: () => log,
    programEnv() {
      const runtime = join(home, 'runtime');
      mkdirSync(runtime, { recursive: true, mode: 0o700 });
      const env = { ...process.env };
      delete env.DISPLAY;
      return {
        ...env,
        ...bus.env,
        GDK_BACKEND: 'wayland',
        // An absolute socket path: the program's own runtime folder is a different one.
        WAYLAND_DISPLAY: socketPath,
        HOME: home,
        XDG_DATA_HOME: dataDir,
        XDG_CONFIG_HOME: join(home, '.config'),
        XDG_CACHE_HOME: join(home, '.cache'),
        XDG_RUNTIME_DIR: runtime,
        MESA_SHADER_CACHE_DISABLE: 'true',
      };
    },
    // Chooses a menu entry of the program's window through the accessibility tree.
    async chooseMenu(appName, title, submenu, entry) {
      await until(`the menu entry ${submenu} > ${entry}`, async () => {
        const { stdout } = await run('/usr/bin/python3', [join(here, 'activate_menu_item.py'), appName, title, submenu, entry],
          { env: desktop.programEnv(), timeout: 60000 });
        return stdout.includes('chosen');
      }, { timeout: 90000, interval: 500 });
    },
    async stop() {
      await bus.stop();
      weston.kill();
      await exitOf(weston);
      await sleep(300);
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 25, retryDelay: 200 });
      } catch (error) {
        console.warn(`could not remove ${home}: ${error.message}`);
      }
    },
  };
  return desktop;
}

// A stand-in for the program that WebKitWebDriver starts: it runs the program with its arguments,
// keeps its error output (the program's and its web processes') and its exit status in files.
export function wrappedProgram(desktop, program) {
  const dir = join(desktop.home, 'wrapper');
  mkdirSync(dir, { recursive: true });
  const path = join(dir, 'quorvel');
  const stderr = join(dir, 'stderr.txt');
  const status = join(dir, 'status.txt');
  writeFileSync(path, `#!/bin/sh
rm -f '${status}'
'${program}' "$@" 2>>'${stderr}'
echo $? > '${status}'
`);
  chmodSync(path, 0o755);
  return { path, stderr, status };
}
