// The page area of each window (the web view, the menu bar outside it) as the pages see it, and
// its size remembered across a restart of the real program, driven through WebKitWebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, findWindow, sleep, until, closeWindow, screenshot, artifacts } from './support/desktop.mjs';
import { startDriver, newSession } from './support/webdriver.mjs';
import { binary, pageReady, openUpdatesWindow, programProcesses, stopProgram } from './support/bridge_pages.mjs';

const pageSize = (session) => session.execute('return [window.innerWidth, window.innerHeight]');

async function openAboutWindow(desktop, session) {
  const main = await findWindow(desktop, 'Quorvel');
  const before = await session.get('/window/handles');
  await desktop.x('xdotool', ['windowactivate', '--sync', main]);
  // Help, past "Check for Updates…" and the separator, to "About".
  for (const key of ['F10', 'Right', 'Down', 'Down', 'Return']) {
    await desktop.x('xdotool', ['key', key]);
    await sleep(300);
  }
  return until('the about window', async () => (await session.get('/window/handles')).find((h) => !before.includes(h)));
}

async function programEnded() {
  await until('the program to end', async () => programProcesses().length === 0, { timeout: 20000 });
}

test('page areas are 1280x800, 420x240 and 480x360; a resized page area comes back after a restart', async () => {
  const desktop = await startDesktop({ width: 1920, height: 1080 });
  let driver = await startDriver(desktop);
  try {
    let session = await newSession(driver, binary);
    await pageReady(session, 'main');
    const mainHandle = await session.get('/window');
    assert.deepEqual(await until('the first page area', async () => {
      const size = await pageSize(session);
      return size[0] === 1280 ? size : null;
    }), [1280, 800]);

    // The coming-soon notice opens in the middle of the page area.
    await session.execute("window.__quorvel.invoke('emit', { event: 'menu-soon', payload: null }); return null");
    const box = await until('the notice', () => session.execute(`const d = document.querySelector('dialog[open]');
      if (!d) return null;
      const r = d.getBoundingClientRect();
      return { left: r.left, right: innerWidth - r.right, top: r.top, bottom: innerHeight - r.bottom };`));
    const png = await session.get('/screenshot');
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'coming-soon-notice-webkitgtk.png'), Buffer.from(png, 'base64'));
    assert.ok(Math.abs(box.left - box.right) <= 1 && Math.abs(box.top - box.bottom) <= 1, JSON.stringify(box));
    assert.ok(box.left > 100 && box.top > 100, JSON.stringify(box));
    await session.execute("document.querySelector('dialog[open]').close(); return null");

    const updates = await openUpdatesWindow(desktop, session);
    await session.post('/window', { handle: updates });
    await pageReady(session, 'updates');
    assert.deepEqual(await pageSize(session), [480, 360]);
    await session.post('/window', { handle: mainHandle });
    const about = await openAboutWindow(desktop, session);
    await session.post('/window', { handle: about });
    await pageReady(session, 'about');
    assert.deepEqual(await pageSize(session), [420, 240]);
    await session.post('/window', { handle: mainHandle });

    // The user makes the window smaller; the page area is what is remembered.
    const id = await findWindow(desktop, 'Quorvel');
    await desktop.x('xdotool', ['windowsize', id, '1100', '720']);
    const resized = await until('the resized page area', async () => {
      const size = await pageSize(session);
      return size[0] === 1100 ? size : null;
    });
    assert.ok(resized[1] < 720, `the menu bar is outside the page area: ${resized}`);
    await screenshot(desktop, 'root', 'page-area-resized');
    await closeWindow(desktop, id);
    await programEnded();
    const saved = JSON.parse(readFileSync(join(desktop.appDataDir, '.window-state.json'), 'utf8'));
    assert.deepEqual([saved.main.width, saved.main.height], resized);
    assert.deepEqual([saved.updates.width, saved.updates.height], [480, 360]);
    assert.deepEqual([saved.about.width, saved.about.height], [420, 240]);

    await driver.stop();
    driver = await startDriver(desktop);
    session = await newSession(driver, binary);
    await pageReady(session, 'main');
    assert.deepEqual(await until('the restored page area', async () => {
      const size = await pageSize(session);
      return size[0] === resized[0] ? size : null;
    }), resized);
  } finally {
    await stopProgram(driver, desktop);
  }
});
