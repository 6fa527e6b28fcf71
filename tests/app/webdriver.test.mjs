// Driving the real program's pages through WebKitWebDriver: the DOM can be read, script runs in
// the page, and the page-call channel answers from the native side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, artifacts, until, findWindow } from './support/desktop.mjs';
import { startDriver, newSession } from './support/webdriver.mjs';

const binary = process.env.QUORVEL_AUTOMATION_EXE ?? process.env.QUORVEL_EXE;

test('a WebDriver session drives the main window page', async () => {
  const desktop = await startDesktop({ width: 1920, height: 1080 });
  const driver = await startDriver(desktop);
  try {
    const session = await newSession(driver, binary);
    assert.equal(session.capabilities.browserName, 'quorvel');

    // The session's window is the main window's web view, on the page origin.
    await until('the main page', async () => (await session.get('/url')) === 'quorvel://localhost/index.html');
    await until('the document', async () => (await session.execute('return document.readyState')) === 'complete');
    const handles = await session.get('/window/handles');
    assert.equal(handles.length, 1);
    await findWindow(desktop, 'Quorvel');

    // DOM and script: the bootstrap object is there before page scripts, with the window label.
    const [label, frozen, text] = await session.execute(
      'return [window.__quorvel.label, Object.isFrozen(window.__quorvel), document.body.innerText.length]');
    assert.equal(label, 'main');
    assert.equal(frozen, true);
    assert.ok(text > 0, 'the page has text');

    // The page policy is enforced by the engine: the module scripts ran (they built the page),
    // an inline script does not run, and the font loaded from the page origin.
    const inlineRan = await session.execute(`const script = document.createElement('script');
      script.textContent = 'window.inlineScriptRan = true;';
      document.head.append(script);
      return window.inlineScriptRan === true;`);
    assert.equal(inlineRan, false);
    const fontStatus = await session.executeAsync(`const done = arguments[arguments.length - 1];
      document.fonts.ready.then(() => done([...document.fonts].filter((f) => f.family.includes('Inter')).map((f) => f.status)));`);
    assert.ok(fontStatus.includes('loaded'), `Inter font faces: ${JSON.stringify(fontStatus)}`);

    // Page calls reach the native side and come back: an unknown command is refused by name.
    const refused = await session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__quorvel.invoke('no_such_command', {}).then((v) => done(['resolved', v]), (e) => done(['rejected', String(e)]));`);
    assert.deepEqual(refused, ['rejected', 'Command no_such_command not allowed by ACL']);

    // The page may read the answer only because it names the page origin as allowed to: a
    // missing or different Access-Control-Allow-Origin makes the engine fail the fetch.
    const answer = await session.executeAsync(`const done = arguments[arguments.length - 1];
      fetch('ipc://localhost/no_such_command', { method: 'POST', body: '{}' })
        .then(async (r) => done([r.status, await r.text()]), (e) => done([0, String(e)]));`);
    assert.deepEqual(answer, [400, 'Command no_such_command not allowed by ACL']);

    // Only POST reaches the bridge.
    const get = await session.executeAsync(`const done = arguments[arguments.length - 1];
      fetch('ipc://localhost/no_such_command').then(async (r) => done([r.status, await r.text()]), (e) => done([0, String(e)]));`);
    assert.deepEqual(get, [400, 'page calls must be POST requests']);

    const png = await session.get('/screenshot');
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'webdriver-main.png'), Buffer.from(png, 'base64'));
    assert.ok(png.length > 1000);
    // No Delete Session: WebDriver's closing of the main window is the engine's close request,
    // which the program refuses like a page's; stopping the driver ends the program.
  } finally {
    await driver.stop();
    await desktop.stop();
  }
});
