// The real program under GDK's Wayland backend on a headless weston, driven through
// WebKitWebDriver and the accessibility tree: its page loads and the bridge answers, the page
// areas of its three windows, the small-screen rule on the output it is on, its application id,
// a size remembered without any position, and the end by "Exit" with status 0, without a warning.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until, sleep, artifacts } from './support/desktop.mjs';
import { startDriver, newSession } from './support/webdriver.mjs';
import { accessibilityAvailable } from './support/session_bus.mjs';
import { binary, settle, pageReady, programProcesses } from './support/bridge_pages.mjs';
import { westonAvailable, startWaylandDesktop, wrappedProgram } from './support/wayland.mjs';

const skip = !(await westonAvailable())
  ? 'weston is needed'
  : (await accessibilityAvailable()) ? false : 'python3-gi with the Atspi typelib and dbus-daemon are needed';

// Under CI a layer that cannot start is a failure, never a quiet skip.
if (skip && process.env.CI === 'true') throw new Error(`cannot run under CI: ${skip}`);

const APP = 'app.quorvel';
const pageSize = (session) => session.execute('return [window.innerWidth, window.innerHeight]');

async function withWaylandProgram(screen, body, prepare = () => {}) {
  const desktop = await startWaylandDesktop(screen);
  const wrapped = wrappedProgram(desktop, binary);
  let driver;
  try {
    prepare(desktop);
    driver = await startDriver(desktop, { WAYLAND_DEBUG: 'client' });
    const session = await newSession(driver, wrapped.path);
    await pageReady(session, 'main');
    await body({ desktop, session, wrapped });
  } catch (error) {
    const output = existsSync(wrapped.stderr) ? readFileSync(wrapped.stderr, 'utf8') : '';
    error.message += `\n--- program errors ---\n${problems(output).join('\n')}\n--- weston ---\n${desktop.log().slice(-2000)}`;
    throw error;
  } finally {
    await driver?.stop();
    for (const pid of programProcesses()) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    await desktop.stop();
  }
}

// Lines of the program's error output that are not the protocol trace asked for.
function problems(output) {
  return output.split('\n').filter((line) => line.trim() && !/^\[\s*\d+\.\d+\]/.test(line));
}

// Messages of this test setting rather than of the program: the headless compositor has no seat
// (no keyboard), and GTK's accessibility layer complains when a menu entry is chosen through
// the accessibility tree while its menu is not open, which is how these tests choose entries.
const SETTING = [
  /gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed/,
  /gdk_window_get_window_type: assertion 'GDK_IS_WINDOW \(window\)' failed/,
  /invalid cast from 'GtkToplevelAccessible' to 'GtkAccessible'/,
  /gtk_accessible_get_widget: assertion 'GTK_IS_ACCESSIBLE \(accessible\)' failed/,
];
const warnings = (output) => problems(output)
  .filter((line) => /warning|critical|error/i.test(line))
  .filter((line) => !SETTING.some((known) => known.test(line)));

async function exitByMenu(desktop, wrapped) {
  await desktop.chooseMenu(APP, 'Quorvel', 'File', 'Exit');
  return until('the program to end', () => existsSync(wrapped.status) && readFileSync(wrapped.status, 'utf8').trim(),
    { timeout: 30000 });
}

async function newWindowHandle(session, before) {
  return until('a new window', async () => (await session.get('/window/handles')).find((h) => !before.includes(h)),
    { timeout: 30000 });
}

test('on a 1920x1080 output: pages, bridge, page areas, application id, remembered size, exit 0', { skip }, async () => {
  await withWaylandProgram({ width: 1920, height: 1080 }, async ({ desktop, session, wrapped }) => {
    assert.equal(await session.get('/url'), 'quorvel://localhost/index.html');
    assert.deepEqual(await settle(session, "window.__quorvel.invoke('no_such_command', {})"),
      ['rejected', 'Command no_such_command not allowed by ACL']);
    assert.deepEqual(await settle(session, "window.__quorvel.listen('update-phase', () => {}).then((stop) => typeof stop)"),
      ['resolved', 'function']);
    assert.deepEqual(await until('the first page area', async () => {
      const size = await pageSize(session);
      return size[0] === 1280 ? size : null;
    }), [1280, 800]);
    const mainHandle = await session.get('/window');

    let before = await session.get('/window/handles');
    await desktop.chooseMenu(APP, 'Quorvel', 'Help', 'Check for Updates\u2026');
    const updates = await newWindowHandle(session, before);
    await session.post('/window', { handle: updates });
    await pageReady(session, 'updates');
    assert.deepEqual(await pageSize(session), [480, 360]);

    await session.post('/window', { handle: mainHandle });
    before = await session.get('/window/handles');
    await desktop.chooseMenu(APP, 'Quorvel', 'Help', 'About');
    const about = await newWindowHandle(session, before);
    await session.post('/window', { handle: about });
    await pageReady(session, 'about');
    assert.deepEqual(await pageSize(session), [420, 240]);
    const png = await session.get('/screenshot');
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'wayland-about.png'), Buffer.from(png, 'base64'));

    assert.equal(await exitByMenu(desktop, wrapped), '0');
    const output = readFileSync(wrapped.stderr, 'utf8');
    assert.match(output, /xdg_toplevel@\d+\.set_app_id\("app\.quorvel"\)/);
    assert.deepEqual(warnings(output), []);

    // Sizes are remembered; positions are neither set nor recorded.
    const saved = JSON.parse(readFileSync(join(desktop.appDataDir, '.window-state.json'), 'utf8'));
    assert.deepEqual([saved.main.width, saved.main.height, saved.main.maximized], [1280, 800, false]);
    assert.deepEqual([saved.main.x, saved.main.y, saved.main.prev_x, saved.main.prev_y], [0, 0, 0, 0]);
    assert.deepEqual([saved.updates.width, saved.updates.height], [480, 360]);
    assert.deepEqual([saved.about.width, saved.about.height], [420, 240]);
  });
});

test('on a 1920x1080 output a saved page area is restored', { skip }, async () => {
  const saved = { width: 1100, height: 700, x: 0, y: 0, prev_x: 0, prev_y: 0, maximized: false, visible: true,
    decorated: true, fullscreen: false };
  await withWaylandProgram({ width: 1920, height: 1080 }, async ({ desktop, session, wrapped }) => {
    assert.deepEqual(await until('the saved page area', async () => {
      const size = await pageSize(session);
      return size[0] === 1100 ? size : null;
    }), [1100, 700]);
    assert.equal(await exitByMenu(desktop, wrapped), '0');
    assert.deepEqual(warnings(readFileSync(wrapped.stderr, 'utf8')), []);
    const again = JSON.parse(readFileSync(join(desktop.appDataDir, '.window-state.json'), 'utf8')).main;
    assert.deepEqual([again.width, again.height], [1100, 700]);
  }, (desktop) => {
    mkdirSync(desktop.appDataDir, { recursive: true });
    writeFileSync(join(desktop.appDataDir, '.window-state.json'), JSON.stringify({ main: saved }, null, 2));
  });
});

test('on a 1366x768 output without a primary monitor the first start is maximised', { skip }, async () => {
  await withWaylandProgram({ width: 1366, height: 768 }, async ({ desktop, session, wrapped }) => {
    const size = await until('the maximised page area', async () => {
      const now = await pageSize(session);
      return now[0] === 1366 ? now : null;
    });
    assert.ok(size[1] < 768, `page area ${size}`);
    const png = await session.get('/screenshot');
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'wayland-main-1366x768.png'), Buffer.from(png, 'base64'));
    await sleep(200);
    assert.equal(await exitByMenu(desktop, wrapped), '0');
    const saved = JSON.parse(readFileSync(join(desktop.appDataDir, '.window-state.json'), 'utf8')).main;
    assert.deepEqual([saved.width, saved.height, saved.maximized], [1280, 800, true]);
  });
});
