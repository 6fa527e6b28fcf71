// The real program under Xvfb + openbox: the main window's first placement, its page, its end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, launch, findWindow, geometry, netWmState, screenshot, closeWindow, until } from './support/desktop.mjs';

async function withProgram(screen, body, prepare = () => {}) {
  const desktop = await startDesktop(screen);
  const program = { stop: async () => {} };
  try {
    prepare(desktop);
    Object.assign(program, launch(desktop));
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
    assert.deepEqual([client.width, client.height], [1280, 800]);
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

test('first start on 1366x768: the main window is maximised', async () => {
  await withProgram({ width: 1366, height: 768 }, async (desktop) => {
    const id = await findWindow(desktop, 'Quorvel');
    const state = await until('the maximised state', async () => {
      const text = await netWmState(desktop, id);
      return /MAXIMIZED_VERT/.test(text) && /MAXIMIZED_HORZ/.test(text) ? text : false;
    }, { timeout: 20000 });
    assert.match(state, /MAXIMIZED_HORZ/);
    await screenshot(desktop, 'root', 'main-window-1366x768');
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
    assert.deepEqual([client.width, client.height], [1100, 700]);
    // The outer position is the frame's.
    assert.deepEqual([frame.x, frame.y], [100, 120]);
    assert.doesNotMatch(await netWmState(desktop, id), /MAXIMIZED/);
    await screenshot(desktop, 'root', 'main-window-saved-geometry');
  }, (desktop) => {
    mkdirSync(desktop.appDataDir, { recursive: true });
    writeFileSync(join(desktop.appDataDir, '.window-state.json'), JSON.stringify({ main: saved }, null, 2));
  });
});
