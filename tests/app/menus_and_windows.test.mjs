// The real program's menus, its two auxiliary windows and the geometry it remembers, driven from
// outside: menus clicked with xdotool where the accessibility tree says their entries are,
// windows inspected through X11 properties, the geometry file read after the program ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, launch, findWindow, geometry, netWmState, screenshot, until, sleep } from './support/desktop.mjs';
import { accessibilityAvailable, startSessionBus, accessibleWindows } from './support/session_bus.mjs';

const canReadMenus = await accessibilityAvailable();
const skip = canReadMenus ? false : 'python3-gi with the Atspi typelib and dbus-daemon are needed to read the menus';

const RECORD_MEMBERS = ['width', 'height', 'x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated', 'fullscreen'];

async function withProgram(body, { screen = { width: 1920, height: 1080 } } = {}) {
  const desktop = await startDesktop(screen);
  const bus = await startSessionBus();
  const programs = [];
  const start = () => {
    const program = launch(desktop, [], bus.env);
    programs.push(program);
    return program;
  };
  try {
    await body({ desktop, bus, start });
  } catch (error) {
    error.message += programs.map((p, i) => `\n--- output of run ${i + 1} ---\n${p.output()}`).join('');
    throw error;
  } finally {
    for (const program of programs) await program.stop();
    // The web engine's helper processes outlive the program by a moment and may still write
    // their caches into the home folder while it is being removed.
    await sleep(500);
    await bus.stop();
    await desktop.stop().catch(() => rmSync(desktop.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }));
  }
}

const centre = (rect) => ({ x: Math.round(rect.x + rect.width / 2), y: Math.round(rect.y + rect.height / 2) });

async function click(desktop, rect) {
  const { x, y } = centre(rect);
  await desktop.x('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  await sleep(150);
  await desktop.x('xdotool', ['click', '1']);
}

async function mainMenuBar(desktop, bus) {
  return until('the main window menu bar', async () => {
    const main = (await accessibleWindows(desktop, bus)).find((w) => w.title === 'Quorvel');
    return main?.menuBars?.[0]?.length ? main.menuBars[0] : false;
  });
}

// Opens a submenu of the main window by clicking its title; answers its entries once on screen.
async function openMenu(desktop, bus, title) {
  const bar = await mainMenuBar(desktop, bus);
  const submenu = bar.find((m) => m.text === title);
  assert.ok(submenu, `no submenu ${title} in ${JSON.stringify(bar.map((m) => m.text))}`);
  await click(desktop, submenu.rect);
  return until(`the ${title} menu to open`, async () => {
    const now = (await mainMenuBar(desktop, bus)).find((m) => m.text === title);
    const commands = now.items.filter((i) => !i.separator);
    return commands.every((i) => i.showing && i.rect && i.rect.width > 0) ? now : false;
  }, { timeout: 15000 });
}

async function choose(desktop, bus, title, text) {
  const submenu = await openMenu(desktop, bus, title);
  const item = submenu.items.find((i) => i.text === text);
  assert.ok(item, `no entry ${text} in ${title}`);
  await click(desktop, item.rect);
}

async function windowsTitled(desktop, title) {
  const stdout = await desktop.x('xdotool', ['search', '--name', `^${title}$`]).catch(() => '');
  const ids = stdout.trim().split('\n').filter(Boolean);
  const mapped = [];
  for (const id of ids) {
    const info = await desktop.x('xwininfo', ['-id', id]);
    if (/Map State: IsViewable/.test(info)) mapped.push(id);
  }
  return mapped;
}

async function isViewable(desktop, id) {
  return /Map State: IsViewable/.test(await desktop.x('xwininfo', ['-id', id]));
}

async function allowedActions(desktop, id) {
  return desktop.x('xprop', ['-id', id, '_NET_WM_ALLOWED_ACTIONS']);
}

// The window functions the program asked for through the Motif hints, as names. With the "all"
// bit set the other bits name what is taken away.
async function motifFunctions(desktop, id) {
  const text = await desktop.x('xprop', ['-id', id, '_MOTIF_WM_HINTS']);
  const values = (/=\s*(.*)$/m.exec(text)?.[1] ?? '').split(',').map((v) => Number(v.trim()));
  assert.ok(values.length >= 2 && values[0] & 1, `no window functions in the Motif hints: ${text}`);
  const bits = { resize: 2, move: 4, minimise: 8, maximise: 16, close: 32 };
  const all = (values[1] & 1) !== 0;
  return Object.entries(bits)
    .filter(([, bit]) => ((values[1] & bit) !== 0) !== all)
    .map(([name]) => name);
}

function entries(submenu) {
  return submenu.items.map((i) => (i.separator ? '---' : i.text));
}

async function ended(program, timeout = 20000) {
  return Promise.race([program.exited, sleep(timeout).then(() => 'still running')]);
}

test('File shows five entries and Help three, in order, with the ellipsis character', { skip }, async () => {
  await withProgram(async ({ desktop, bus, start }) => {
    start();
    await findWindow(desktop, 'Quorvel');
    const bar = await mainMenuBar(desktop, bus);
    assert.deepEqual(bar.map((m) => m.text), ['File', 'Help']);

    const file = await openMenu(desktop, bus, 'File');
    assert.deepEqual(entries(file), [
      'Open Matter from Folder\u2026',
      'Import Matter\u2026 (coming soon)',
      'Open Recent\u2026 (coming soon)',
      '---',
      'Exit',
    ]);
    await screenshot(desktop, 'root', 'menu-file');
    await desktop.x('xdotool', ['key', 'Escape']);

    const help = await openMenu(desktop, bus, 'Help');
    assert.deepEqual(entries(help), ['Check for Updates\u2026', '---', 'About']);
    await screenshot(desktop, 'root', 'menu-help');
    for (const submenu of [file, help]) {
      for (const item of submenu.items.filter((i) => !i.separator)) {
        assert.doesNotMatch(item.text, /\.\.\.|_|&/, `${item.text} has dots or an access key`);
      }
    }
  });
});

test('About twice opens one 420x240 centred window with a close button only and no menu bar', { skip }, async () => {
  await withProgram(async ({ desktop, bus, start }) => {
    start();
    await findWindow(desktop, 'Quorvel');
    await choose(desktop, bus, 'Help', 'About');
    const id = await findWindow(desktop, 'About', 20000);
    await choose(desktop, bus, 'Help', 'About');
    await sleep(1000);
    assert.equal((await windowsTitled(desktop, 'About')).length, 1);

    const { client, frame } = await geometry(desktop, id);
    assert.deepEqual([client.width, client.height], [420, 240]);
    const middle = centre(frame);
    assert.ok(Math.abs(middle.x - 960) <= 24 && Math.abs(middle.y - 540) <= 24, `frame ${JSON.stringify(frame)} not centred`);

    // The program asks the window manager for moving and closing only...
    assert.deepEqual(await motifFunctions(desktop, id), ['move', 'close']);
    // ...and openbox, which ignores the hint's minimise and maximise bits, still offers neither
    // resizing nor maximising for a window of fixed size.
    const actions = await allowedActions(desktop, id);
    assert.match(actions, /_NET_WM_ACTION_CLOSE/);
    assert.doesNotMatch(actions, /_NET_WM_ACTION_(MAXIMIZE_HORZ|MAXIMIZE_VERT|RESIZE)/);

    const windows = await accessibleWindows(desktop, bus);
    const about = windows.find((w) => w.title === 'About');
    assert.ok(about, `no accessible About window among ${windows.map((w) => w.title)}`);
    assert.equal(about.menuBars.length, 0);
    await screenshot(desktop, id, 'about-window');
  });
});

test('Check for Updates opens the 480x360 updates window; minimising main hides the about window', { skip }, async () => {
  await withProgram(async ({ desktop, bus, start }) => {
    start();
    const main = await findWindow(desktop, 'Quorvel');
    await choose(desktop, bus, 'Help', 'Check for Updates\u2026');
    const updates = await findWindow(desktop, 'Check for Updates', 20000);
    const { client } = await geometry(desktop, updates);
    assert.deepEqual([client.width, client.height], [480, 360]);
    await screenshot(desktop, updates, 'updates-window');
    assert.equal((await accessibleWindows(desktop, bus)).find((w) => w.title === 'Check for Updates')?.menuBars.length, 0);

    await choose(desktop, bus, 'Help', 'About');
    const about = await findWindow(desktop, 'About', 20000);
    await desktop.x('xdotool', ['windowminimize', '--sync', main]);
    await until('the about window to hide with its owner', async () => !(await isViewable(desktop, about)), { timeout: 15000 });
    assert.match(await netWmState(desktop, main), /HIDDEN/);

    await desktop.x('wmctrl', ['-i', '-a', `0x${Number(main).toString(16)}`]);
    await until('the about window to come back', () => isViewable(desktop, about), { timeout: 15000 });
    await screenshot(desktop, 'root', 'main-with-updates-and-about');
  });
});

test('Exit with the updates window open ends with 0 and writes ten members per window', { skip }, async () => {
  await withProgram(async ({ desktop, bus, start }) => {
    const program = start();
    await findWindow(desktop, 'Quorvel');
    await choose(desktop, bus, 'Help', 'Check for Updates\u2026');
    await findWindow(desktop, 'Check for Updates', 20000);
    await choose(desktop, bus, 'File', 'Exit');
    assert.deepEqual(await ended(program), { code: 0, signal: null });

    const file = join(desktop.appDataDir, '.window-state.json');
    assert.ok(existsSync(file), 'no geometry file after exit');
    const text = readFileSync(file, 'utf8');
    const saved = JSON.parse(text);
    assert.deepEqual(Object.keys(saved).sort(), ['main', 'updates']);
    for (const [label, record] of Object.entries(saved)) {
      assert.deepEqual(Object.keys(record), RECORD_MEMBERS, label);
      for (const name of RECORD_MEMBERS.slice(0, 6)) assert.ok(Number.isInteger(record[name]), `${label}.${name}`);
      for (const name of RECORD_MEMBERS.slice(6)) assert.equal(typeof record[name], 'boolean', `${label}.${name}`);
    }
    assert.deepEqual([saved.updates.width, saved.updates.height], [480, 360]);
    assert.match(text, /^\{\n  "/, 'pretty-printed with a two-space indent');
  });
});

test('moving and resizing the main window, exiting and starting again restores it there', { skip }, async () => {
  await withProgram(async ({ desktop, bus, start }) => {
    const first = start();
    const main = await findWindow(desktop, 'Quorvel');
    await desktop.x('wmctrl', ['-i', '-r', `0x${Number(main).toString(16)}`, '-e', '0,150,90,1100,700']);
    const moved = await until('the move and resize', async () => {
      const now = await geometry(desktop, main);
      return now.client.width === 1100 && now.client.height === 700 && now.frame.x !== 0 ? now : false;
    }, { timeout: 15000 });
    await sleep(500);
    await choose(desktop, bus, 'File', 'Exit');
    assert.deepEqual(await ended(first), { code: 0, signal: null });
    const saved = JSON.parse(readFileSync(join(desktop.appDataDir, '.window-state.json'), 'utf8')).main;
    // The saved size is the page area's: the window's content without the menu bar.
    assert.deepEqual([saved.width, saved.maximized], [1100, false]);
    assert.ok(saved.height > 650 && saved.height < 700, `saved height ${saved.height}`);
    assert.deepEqual([saved.x, saved.y], [moved.frame.x, moved.frame.y]);

    start();
    const again = await findWindow(desktop, 'Quorvel');
    const restored = await until('the restored geometry', async () => {
      const now = await geometry(desktop, again);
      return now.client.width === 1100 ? now : false;
    }, { timeout: 20000 });
    assert.deepEqual([restored.client.width, restored.client.height], [1100, 700]);
    assert.deepEqual([restored.frame.x, restored.frame.y], [moved.frame.x, moved.frame.y]);
    await screenshot(desktop, 'root', 'main-window-restored');
  });
});
