// A private D-Bus session for one test desktop, so that the program's accessibility tree can be
// read from outside (menu texts and where each entry is on screen) through AT-SPI.
import { spawn, execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const python = '/usr/bin/python3';

// True when the accessibility reader can run here (python3-gi with the Atspi typelib).
export async function accessibilityAvailable() {
  if (!existsSync(python)) return false;
  try {
    await run(python, ['-c', "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi"]);
    await run('dbus-daemon', ['--version']);
    return true;
  } catch {
    return false;
  }
}

export async function startSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    daemon.once('exit', () => reject(new Error('dbus-daemon ended before it reported its address')));
  });
  return {
    address,
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      if (daemon.exitCode === null && daemon.signalCode === null) {
        const ended = new Promise((resolve) => daemon.once('exit', resolve));
        daemon.kill();
        await ended;
      }
    },
  };
}

// The program's top-level windows with their menu bars, as the accessibility tree shows them
// (the program appears there under its application id).
export async function accessibleWindows(desktop, bus) {
  const { stdout } = await run(python, [join(here, 'accessible_windows.py'), 'app.quorvel'], {
    env: { ...desktop.env, ...bus.env },
    timeout: 30000,
  });
  return JSON.parse(stdout).windows;
}
