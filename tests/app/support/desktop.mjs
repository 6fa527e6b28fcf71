// A throw-away X11 desktop for real-program tests: Xvfb with a chosen screen size, openbox as
// window manager, a temporary home, and helpers that look at windows from outside the program.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const exe = process.env.QUORVEL_EXE;
export const artifacts = process.env.QUORVEL_ARTIFACTS ?? join(tmpdir(), 'quorvel-test-artifacts');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(what, probe, { timeout = 60000, interval = 250 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

function exitOf(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve({ code: child.exitCode, signal: child.signalCode });
    else child.once('exit', (code, signal) => resolve({ code, signal }));
  });
}

// Starts Xvfb on a free display number (it reports the number through -displayfd). An Xvfb that
// reports nothing within its time (seen on a busy machine while other servers start) is ended
// and started again, a few times at most.
async function startXvfb(width, height) {
  for (let attempt = 1; ; attempt += 1) {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const number = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => resolve(null), 20000);
      xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      xvfb.once('exit', () => {
        clearTimeout(timer);
        reject(new Error('Xvfb ended before it reported its display'));
      });
    });
    if (number !== null) return { xvfb, number };
    xvfb.removeAllListeners('exit');
    xvfb.kill('SIGKILL');
    if (attempt === 3) throw new Error('Xvfb reported no display three times');
  }
}

// Starts openbox on `env.DISPLAY` and waits until it manages the screen: `{ openbox }`, or
// `{ failure }` when it ended or did not come up in time (it is then ended too).
async function startWindowManager(env) {
  const openbox = spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  openbox.stderr.on('data', (chunk) => (said += chunk));
  const ended = () => openbox.exitCode !== null || openbox.signalCode !== null;
  let waited = null;
  try {
    await until('the window manager', async () => {
      if (ended()) return 'ended';
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, timeout: 10000 });
      return stdout.includes('window id');
    }, { timeout: 30000 });
  } catch (error) {
    waited = error.message;
  }
  if (!ended() && !waited) {
    openbox.stderr.removeAllListeners('data');
    openbox.stderr.resume();
    return { openbox };
  }
  if (!ended()) openbox.kill('SIGKILL');
  await exitOf(openbox);
  const status = openbox.signalCode ?? openbox.exitCode;
  return { failure: [`openbox (${status})`, waited, said.trim()].filter(Boolean).join(': ') };
}

// Starts Xvfb and openbox. A window manager that does not come up (seen once after many desktops
// in a row) takes its display down with it and both start again; nothing is left running, since a
// live child would keep the test process from ever ending.
export async function startDesktop({ width = 1920, height = 1080 } = {}) {
  let xvfb;
  let number;
  let env;
  let openbox;
  for (let attempt = 1; !openbox; attempt += 1) {
    ({ xvfb, number } = await startXvfb(width, height));
    env = { ...process.env, DISPLAY: `:${number}` };
    const started = await startWindowManager(env);
    openbox = started.openbox;
    if (!openbox) {
      xvfb.kill('SIGKILL');
      await exitOf(xvfb);
      if (attempt === 3) throw new Error(`no window manager on three displays; last: ${started.failure}`);
      console.warn(`desktop: ${started.failure}; starting another display`);
    }
  }
  const display = `:${number}`;
  const home = mkdtempSync(join(tmpdir(), 'quorvel-home-'));
  const desktop = {
    display,
    env,
    home,
    dataDir: join(home, '.local', 'share'),
    appDataDir: join(home, '.local', 'share', 'app.quorvel'),
    programEnv() {
      const runtime = join(home, 'runtime');
      mkdirSync(runtime, { recursive: true, mode: 0o700 });
      return {
        ...env,
        HOME: home,
        XDG_DATA_HOME: desktop.dataDir,
        XDG_CONFIG_HOME: join(home, '.config'),
        XDG_CACHE_HOME: join(home, '.cache'),
        XDG_RUNTIME_DIR: runtime,
        MESA_SHADER_CACHE_DISABLE: 'true',
      };
    },
    async x(command, args) {
      const { stdout } = await run(command, args, { env });
      return stdout;
    },
    async stop() {
      openbox.kill();
      xvfb.kill();
      await Promise.all([exitOf(openbox), exitOf(xvfb)]);
      // The program's web processes may outlive it for a moment; a leftover temporary folder is
      // not worth failing a test for.
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 25, retryDelay: 200 });
      } catch (error) {
        console.warn(`could not remove ${home}: ${error.message}`);
      }
    },
  };
  return desktop;
}

// Starts the program; output is collected for failure messages.
export function launch(desktop, args = [], extraEnv = {}) {
  const child = spawn(exe, args, { env: { ...desktop.programEnv(), ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = exitOf(child);
  return {
    child,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

// The visible top-level window with exactly this title.
export async function findWindow(desktop, title, timeout = 60000) {
  return until(`a window titled ${title}`, async () => {
    const stdout = await desktop.x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    return stdout.trim().split('\n').filter(Boolean)[0];
  }, { timeout });
}

// Client-area rectangle in root coordinates and the frame extents the window manager reports.
export async function geometry(desktop, id) {
  const info = await desktop.x('xwininfo', ['-id', id]);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  const extents = await desktop.x('xprop', ['-id', id, '_NET_FRAME_EXTENTS']);
  const [left, right, top, bottom] = (/=\s*(.*)$/m.exec(extents)?.[1] ?? '0, 0, 0, 0').split(',').map(Number);
  const client = { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'), height: number('Height') };
  return {
    client,
    frame: { x: client.x - left, y: client.y - top, width: client.width + left + right, height: client.height + top + bottom },
  };
}

export async function netWmState(desktop, id) {
  return desktop.x('xprop', ['-id', id, '_NET_WM_STATE']);
}

// Saves a screenshot of one window (or the root) and answers how many colours it holds below
// `skipTop` pixels (the menu bar alone must not count as a rendered page).
export async function screenshot(desktop, id, name, { skipTop = 0 } = {}) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  await desktop.x('import', ['-window', id ?? 'root', file]);
  const colours = Number((await desktop.x('convert', [file, '-crop', `100%x100%+0+${skipTop}`, '+repage', '-format', '%k', 'info:'])).trim());
  return { file, colours, bytes: statSync(file).size };
}

// Asks the window manager to close the window, as the title-bar button does.
export async function closeWindow(desktop, id) {
  await desktop.x('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`]);
}
