// The real program under Xvfb + openbox: the main window's first placement, its page, its end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, launch, findWindow, geometry, netWmState, screenshot, closeWindow, until, sleep, artifacts } from './support/desktop.mjs';

async function withProgram(screen, body, prepare = () => {}, env = {}) {
  const desktop = await startDesktop(screen);
  const program = { stop: async () => {} };
  try {
    prepare(desktop);
    Object.assign(program, launch(desktop, [], env));
    await body(desktop, program);
  } catch (error) {
    error.message += `\n--- program output ---\n${program.output?.() ?? ''}`;
    throw error;
  } finally {
    await program.stop();
    await desktop.stop();
  }
}

const centreOf = (rect) => ({ x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 });

test('first start on 1920x1080: titled, 1280x800, centred, page rendered; closing ends with 0', async () => {
  await withProgram({ width: 1920, height: 1080 }, async (desktop, program) => {
    const id = await findWindow(desktop, 'Quorvel');
    const { client, frame } = await geometry(desktop, id);
    // The page area is 1280x800; the menu bar comes on top of it.
    assert.equal(client.width, 1280);
    assert.ok(client.height > 800 && client.height < 860, `client ${JSON.stringify(client)}`);
    const centre = centreOf(frame);
    assert.ok(Math.abs(centre.x - 960) <= 24 && Math.abs(centre.y - 540) <= 24, `frame ${JSON.stringify(frame)} is not centred`);
    assert.doesNotMatch(await netWmState(desktop, id), /MAXIMIZED/);

    // The page paints more than a blank surface once it has loaded (the menu bar is left out).
    const shot = await until('the page to render', async () => {
      const taken = await screenshot(desktop, id, 'main-window-1920x1080', { skipTop: 40 });
      return taken.colours > 8 ? taken : false;
    });
    assert.ok(shot.colours > 8);

    await closeWindow(desktop, id);
    const ended = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r('still running'), 20000))]);
    assert.deepEqual(ended, { code: 0, signal: null });
  });
});

test('first start on 1366x768: the main window is maximised and saves the size it was given', async () => {
  await withProgram({ width: 1366, height: 768 }, async (desktop, program) => {
    const id = await findWindow(desktop, 'Quorvel');
    const state = await until('the maximised state', async () => {
      const text = await netWmState(desktop, id);
      return /MAXIMIZED_VERT/.test(text) && /MAXIMIZED_HORZ/.test(text) ? text : false;
    }, { timeout: 20000 });
    assert.match(state, /MAXIMIZED_HORZ/);
    await screenshot(desktop, 'root', 'main-window-1366x768');

    await closeWindow(desktop, id);
    assert.deepEqual(await program.exited, { code: 0, signal: null });
    const file = join(desktop.appDataDir, '.window-state.json');
    const saved = JSON.parse(readFileSync(file, 'utf8')).main;
    mkdirSync(artifacts, { recursive: true });
    copyFileSync(file, join(artifacts, 'window-state-after-small-screen-start.json'));
    assert.deepEqual([saved.width, saved.height, saved.maximized], [1280, 800, true]);
  });
});

test('a saved geometry places the main window at its saved position and size', async () => {
  const saved = { x: 100, y: 120, prev_x: 90, prev_y: 80, width: 1100, height: 700, maximized: false,
    visible: true, decorated: true, fullscreen: false };
  await withProgram({ width: 1920, height: 1080 }, async (desktop) => {
    const id = await findWindow(desktop, 'Quorvel');
    const { client, frame } = await until('the saved size', async () => {
      const now = await geometry(desktop, id);
      return now.client.width === 1100 ? now : false;
    }, { timeout: 20000 });
    // The saved size is the page area's; the menu bar comes on top of it.
    assert.equal(client.width, 1100);
    assert.ok(client.height > 700 && client.height < 760, `client ${JSON.stringify(client)}`);
    // The outer position is the frame's.
    assert.deepEqual([frame.x, frame.y], [100, 120]);
    assert.doesNotMatch(await netWmState(desktop, id), /MAXIMIZED/);
    await screenshot(desktop, 'root', 'main-window-saved-geometry');
  }, (desktop) => {
    mkdirSync(desktop.appDataDir, { recursive: true });
    writeFileSync(join(desktop.appDataDir, '.window-state.json'), JSON.stringify({ main: saved }, null, 2));
  });
});

// The small-screen rule in logical pixels, with the scale the desktop uses: a whole monitor scale
// (GDK_SCALE) and a fractional text scale (GDK_DPI_SCALE, as a desktop's text scaling sets it).
const scaledScreens = [
  { screen: { width: 3840, height: 2160 }, env: { GDK_SCALE: '2' }, maximised: false, what: '1920x1080 logical' },
  { screen: { width: 2560, height: 1440 }, env: { GDK_SCALE: '2' }, maximised: true, what: '1280x720 logical' },
  { screen: { width: 1920, height: 1080 }, env: { GDK_DPI_SCALE: '1.5' }, maximised: true, what: '150 %: 1280x720 logical' },
];
for (const { screen, env, maximised, what } of scaledScreens) {
  const name = `${screen.width}x${screen.height} ${Object.entries(env).map(([k, v]) => `${k}=${v}`).join(' ')}`;
  test(`first start on ${name} (${what}): ${maximised ? 'maximised' : 'not maximised'}`, async () => {
    await withProgram(screen, async (desktop) => {
      const id = await findWindow(desktop, 'Quorvel');
      if (maximised) {
        await until('the maximised state', async () => /MAXIMIZED_HORZ/.test(await netWmState(desktop, id)), { timeout: 20000 });
      } else {
        await sleep(2000);
        assert.doesNotMatch(await netWmState(desktop, id), /MAXIMIZED/);
        const scale = Number(env.GDK_SCALE ?? 1);
        assert.equal((await geometry(desktop, id)).client.width, 1280 * scale);
      }
      await screenshot(desktop, 'root', `main-window-${screen.width}x${screen.height}-${Object.keys(env)[0].toLowerCase()}`);
    }, () => {}, env);
  });
}
