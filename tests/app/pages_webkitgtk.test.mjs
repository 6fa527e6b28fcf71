// The pages' engine-dependent behaviour in WebKitGTK, the engine users see, in the real program
// with its real bridge, driven through WebKitWebDriver with real input events: the status bar's
// toolbar keys and focus-visible, the security tooltip's place and hover path, the modal
// coming-soon notice, the dark scheme of a dark desktop, and axe-core on the main and
// updates pages.
// (Chromium runs the full page suite as the fast layer; these are the cases an engine decides.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, findWindow, sleep, until, artifacts } from './support/desktop.mjs';
import { startDriver, newSession } from './support/webdriver.mjs';
import { binary, pageReady, openUpdatesWindow, stopProgram } from './support/bridge_pages.mjs';

const pagesDir = join(process.env.QUORVEL_SOURCE_DIR ?? join(import.meta.dirname, '..', '..'), 'pages');
const axeSource = readFileSync(createRequire(join(pagesDir, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');

const LOCK = 'button[aria-label="Encrypted on this device"]';
const THEME = 'button[aria-label="Dark mode"]';
const KEY = { Tab: '\uE004', Escape: '\uE00C', ArrowLeft: '\uE012', ArrowRight: '\uE014', Home: '\uE011', End: '\uE010' };

async function withPages(body, env = {}) {
  const desktop = await startDesktop({ width: 1920, height: 1080 });
  const driver = await startDriver(desktop, env);
  try {
    const session = await newSession(driver, binary);
    await pageReady(session, 'main');
    await until('the status bar', () => session.execute(`return !!document.querySelector('${LOCK}')`));
    await body({ desktop, session });
  } finally {
    await stopProgram(driver, desktop);
  }
}

async function press(session, key) {
  const value = KEY[key] ?? key;
  await session.perform([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }]);
}

// Moves the pointer to viewport coordinates in `steps` steps from where it is.
async function pointerTo(session, x, y, { steps = 1, from } = {}) {
  const actions = [];
  for (let i = 1; i <= steps; i += 1) {
    const px = from ? Math.round(from.x + ((x - from.x) * i) / steps) : Math.round(x);
    const py = from ? Math.round(from.y + ((y - from.y) * i) / steps) : Math.round(y);
    actions.push({ type: 'pointerMove', duration: 30, origin: 'viewport', x: px, y: py });
  }
  await session.post('/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
}

const rect = (session, selector) => session.execute(`const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };`);
const focused = (session) => session.execute(
  'const e = document.activeElement; return e ? (e.getAttribute("aria-label") ?? e.tagName) : null');
const tipOpen = (session) => session.execute('return !document.querySelector(".status-tip").hidden');

// The WCAG 2.x A and AA rules, as in the Chromium layer; the best-practice rules are left out
// because the page structure is fixed by the product (the updates page has no h1).
async function axeViolations(session) {
  await session.execute(`${axeSource}; return null`);
  return session.executeAsync(`const done = arguments[arguments.length - 1];
    window.axe.run(document, { resultTypes: ['violations'],
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] } })
      .then((r) => done(r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
        (e) => done(['axe failed: ' + e]));`);
}

async function shot(session, name) {
  const png = await session.get('/screenshot');
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `webkitgtk-${name}.png`), Buffer.from(png, 'base64'));
}

test('status bar in WebKitGTK: one tab stop, arrow keys, focus-visible; the tooltip and its hover path', async () => {
  await withPages(async ({ desktop, session }) => {
    await desktop.x('xdotool', ['windowactivate', '--sync', await findWindow(desktop, 'Quorvel')]);
    await press(session, 'Tab');
    assert.equal(await focused(session), 'Encrypted on this device');
    assert.equal(await session.execute('return document.activeElement.matches(":focus-visible")'), true);
    // Focus by keyboard opens the tooltip at once.
    assert.equal(await until('the tip on focus', () => tipOpen(session), { timeout: 5000 }), true);
    await press(session, 'Escape');
    assert.equal(await tipOpen(session), false);
    for (const [key, expected] of [['ArrowRight', 'Dark mode'], ['ArrowRight', 'Encrypted on this device'],
      ['ArrowLeft', 'Dark mode'], ['Home', 'Encrypted on this device'], ['End', 'Dark mode']]) {
      await press(session, key);
      assert.equal(await focused(session), expected, key);
    }
    assert.deepEqual(await session.execute(
      'return [...document.querySelectorAll(\'[role="toolbar"] button\')].map((b) => b.tabIndex)'), [-1, 0]);
    // A pointer click focuses without focus-visible.
    const theme = await rect(session, THEME);
    await pointerTo(session, theme.x + theme.width / 2, theme.y + theme.height / 2);
    await session.execute('document.activeElement.blur(); return null');
    await session.perform([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }]);
    assert.equal(await session.execute('return document.documentElement.classList.contains("dark")'), true);
    assert.equal(await session.execute('return document.activeElement.matches(":focus-visible")'), false);
    await session.perform([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }]);

    // The tooltip: 4 px above the lock, 5 px inside the window, and it stays open while the
    // pointer goes up into it.
    await pointerTo(session, 600, 300);
    const lock = await rect(session, LOCK);
    const centre = { x: lock.x + lock.width / 2, y: lock.y + lock.height / 2 };
    await pointerTo(session, centre.x, centre.y, { steps: 4, from: { x: 600, y: 300 } });
    await until('the tip on hover', () => tipOpen(session), { timeout: 5000 });
    const popup = await rect(session, '.status-tip-popup');
    assert.equal(Math.round(popup.y + popup.height), Math.round(lock.y - 4));
    assert.equal(Math.round(popup.x), 5);
    await shot(session, 'status-tip');
    await pointerTo(session, centre.x, lock.y - 2, { steps: 3, from: centre });
    await pointerTo(session, popup.x + 20, popup.y + popup.height / 2, { steps: 5, from: { x: centre.x, y: lock.y - 2 } });
    await sleep(150);
    assert.equal(await tipOpen(session), true, 'open on the way into the tip');
    await pointerTo(session, 600, 300, { steps: 5, from: { x: popup.x + 20, y: popup.y + popup.height / 2 } });
    await until('the tip to close', async () => !(await tipOpen(session)), { timeout: 5000 });
    assert.deepEqual(await axeViolations(session), []);
  });
});

test('the coming-soon notice in WebKitGTK: modal, centred, focus on Close, the page behind inert, Escape closes', async () => {
  await withPages(async ({ desktop, session }) => {
    await desktop.x('xdotool', ['windowactivate', '--sync', await findWindow(desktop, 'Quorvel')]);
    await session.execute("window.__quorvel.invoke('emit', { event: 'menu-soon', payload: null }); return null");
    await until('the notice', () => session.execute('return !!document.querySelector("dialog.notice-dialog[open]")'));
    assert.equal(await session.execute('return document.querySelector("dialog").matches(":modal")'), true);
    assert.equal(await session.execute('return document.activeElement.textContent'), 'Close');
    for (let i = 0; i < 4; i += 1) {
      await press(session, 'Tab');
      assert.equal(await session.execute(
        'return document.activeElement === document.body || !!document.activeElement.closest("dialog")'), true);
    }
    // A click on the theme toggle behind the notice does nothing.
    const theme = await rect(session, THEME);
    await pointerTo(session, theme.x + theme.width / 2, theme.y + theme.height / 2);
    await session.perform([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }]);
    assert.equal(await session.execute('return document.documentElement.classList.contains("dark")'), false);
    assert.deepEqual(await axeViolations(session), []);
    await shot(session, 'coming-soon');
    await press(session, 'Escape');
    await until('the notice to close', async () => !(await session.execute('return !!document.querySelector("dialog")')),
      { timeout: 5000 });
  });
});

test('the updates page passes axe-core in WebKitGTK', async () => {
  await withPages(async ({ desktop, session }) => {
    const main = await session.get('/window');
    const updates = await openUpdatesWindow(desktop, session);
    await session.post('/window', { handle: updates });
    await pageReady(session, 'updates');
    await until('the updates page', () => session.execute('return !!document.querySelector("main.update-prompt")'));
    assert.deepEqual(await axeViolations(session), []);
    await shot(session, 'updates');
    await session.post('/window', { handle: main });
    assert.deepEqual(await axeViolations(session), []);
  });
});

test('a dark desktop theme gives the pages the dark scheme in WebKitGTK', async () => {
  await withPages(async ({ session }) => {
    assert.equal(await session.execute('return matchMedia("(prefers-color-scheme: dark)").matches'), true);
    assert.equal(await session.execute('return document.documentElement.classList.contains("dark")'), true);
    const background = await session.execute('return getComputedStyle(document.body).backgroundColor');
    await shot(session, 'main-dark');
    assert.notEqual(background, 'rgb(255, 255, 255)');
    assert.deepEqual(await axeViolations(session), []);
  }, { GTK_THEME: 'Adwaita:dark' });
});
