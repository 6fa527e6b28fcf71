// Helpers for driving the real program's pages through the bridge: settling page promises over
// WebDriver, waiting for a page, opening the updates window through the menu, finding the
// program's processes.
import { readdirSync, readFileSync } from 'node:fs';
import { startDesktop, until, findWindow, sleep } from './desktop.mjs';
import { startDriver, newSession } from './webdriver.mjs';

export const binary = process.env.QUORVEL_AUTOMATION_EXE ?? process.env.QUORVEL_EXE;

// Runs `expression` (a promise) in the page and answers ['resolved', value] or ['rejected', text].
export function settle(session, expression) {
  return session.executeAsync(`const done = arguments[arguments.length - 1];
    Promise.resolve().then(() => ${expression}).then(
      (value) => done(['resolved', value === undefined ? null : value]),
      (error) => done(['rejected', String(error)]));`);
}

export async function pageReady(session, label) {
  await until(`the ${label} page`, async () =>
    (await session.execute('return document.readyState === "complete" && window.__quorvel && window.__quorvel.label')) === label);
}

// Processes whose command line is exactly `argv`.
export function processesWith(argv) {
  const wanted = argv.join('\0');
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8').replace(/\0$/, '');
      if (cmdline === wanted) found.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return found;
}

export function commandLineOf(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0$/, '').split('\0');
}

export function programProcesses() {
  return readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number).filter((pid) => {
    try {
      return commandLineOf(pid)[0] === binary;
    } catch {
      return false;
    }
  });
}

// Ends the WebDriver session's driver, every process of the program and the test desktop.
export async function stopProgram(driver, desktop) {
  await driver.stop();
  for (const pid of programProcesses()) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
  await desktop.stop();
}

export async function withProgram(body) {
  const desktop = await startDesktop({ width: 1920, height: 1080 });
  const driver = await startDriver(desktop);
  try {
    const session = await newSession(driver, binary);
    await pageReady(session, 'main');
    await body({ desktop, driver, session });
  } finally {
    await stopProgram(driver, desktop);
  }
}

// Opens the updates window through the Help menu, as a keyboard user does, and answers its
// handle: F10 opens the menu bar, Right moves to "Help", Down selects its first item ("Check for
// Updates…") and Return chooses it. (A pointer click sent at once into the menu popup can come
// before GTK has tracked the pointer into the item, and is then ignored.)
export async function openUpdatesWindow(desktop, session) {
  const main = await findWindow(desktop, 'Quorvel');
  const before = await session.get('/window/handles');
  await desktop.x('xdotool', ['windowactivate', '--sync', main]);
  for (const key of ['F10', 'Right', 'Down', 'Return']) {
    await desktop.x('xdotool', ['key', key]);
    await sleep(300);
  }
  return until('the updates window', async () =>
    (await session.get('/window/handles')).find((h) => !before.includes(h)));
}

