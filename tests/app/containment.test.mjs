// The real program's web views stay on the page origin: navigations elsewhere, new windows,
// downloads, drops and a script's window.close() of the main window change nothing, driven through
// WebKitWebDriver against a loopback server that records every request.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { findWindow, geometry, sleep, until } from './support/desktop.mjs';
import { settle, pageReady, programProcesses, withProgram, openUpdatesWindow } from './support/bridge_pages.mjs';

// A plain HTTP server on loopback that records every request it gets. (The engine may open a
// connection to a clicked link's origin ahead of its policy decision, a preconnect that sends no
// request; what matters is that no request arrives and the page stays.)
async function requestRecorder() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    response.end('left the page origin');
  });
  server.on('clientError', (_error, socket) => socket.destroy());
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    requests: () => [...requests],
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

// Marks the loaded document; a reload or navigation loses the mark.
const mark = (session) => session.execute('window.__stillHere = 1; return location.href');
const sameDocument = async (session) =>
  session.execute('return [location.href, window.__stillHere === 1, typeof window.__quorvel]');

test('navigations off the page origin and new windows are refused; the page stays', async () => {
  const listener = await requestRecorder();
  try {
    await withProgram(async ({ desktop, session }) => {
      const home = await mark(session);
      assert.equal(home, 'quorvel://localhost/index.html');
      const away = [
        `location.href = "https://127.0.0.1:${listener.port}/x"`,
        `location.assign("http://127.0.0.1:${listener.port}/y")`,
        'location.href = "file:///etc/hostname"',
        `(() => { const a = document.createElement("a"); a.href = "http://127.0.0.1:${listener.port}/link";
          document.body.append(a); a.click(); a.remove(); })()`,
        `(() => { const a = document.createElement("a"); a.href = "https://127.0.0.1:${listener.port}/blank";
          a.target = "_blank"; document.body.append(a); a.click(); a.remove(); })()`,
      ];
      for (const script of away) {
        await session.execute(`${script}; return null`);
        await sleep(1500);
        assert.deepEqual(await sameDocument(session), [home, true, 'object'], script);
      }

      const opened = await session.execute(`return [
        window.open("http://127.0.0.1:${listener.port}/w") === null,
        window.open("quorvel://localhost/about.html") === null,
        window.open("") === null]`);
      assert.deepEqual(opened, [true, true, true]);
      await sleep(1500);
      assert.equal((await session.get('/window/handles')).length, 1);
      assert.deepEqual(await sameDocument(session), [home, true, 'object']);
      assert.deepEqual(listener.requests(), [], 'no request reached the loopback server');

      // A download of the page origin's own document is not saved anywhere.
      await session.execute(`const a = document.createElement("a");
        a.href = "quorvel://localhost/about.html"; a.download = "saved-about.html";
        document.body.append(a); a.click(); a.remove(); return null`);
      await sleep(2000);
      assert.deepEqual(filesUnder(desktop.home).filter((f) => /about/.test(f)), []);
      assert.deepEqual(await sameDocument(session), [home, true, 'object']);
    });
  } finally {
    await listener.close();
  }
});

test("window.close() leaves the main window and the program running, and closes an auxiliary window", async () => {
  await withProgram(async ({ desktop, session }) => {
    const mainHandle = await session.get('/window');
    await mark(session);
    await session.execute('window.close(); return null');
    await sleep(2000);
    assert.ok(programProcesses().length > 0, 'the program still runs');
    assert.deepEqual(await sameDocument(session), ['quorvel://localhost/index.html', true, 'object']);
    await findWindow(desktop, 'Quorvel', 5000);

    // The updates window may close itself, by the same rule as its page's close call.
    const updatesHandle = await openUpdatesWindow(desktop, session);
    await session.post('/window', { handle: updatesHandle });
    await pageReady(session, 'updates');
    // Closed after the script has answered: a window gone before its script's result is back
    // fails the WebDriver call.
    await session.execute('setTimeout(() => window.close(), 50); return null');
    await until('the updates window to close', async () => !(await session.get('/window/handles')).includes(updatesHandle),
      { timeout: 15000 });
    await session.post('/window', { handle: mainHandle });
    assert.deepEqual(await settle(session, 'Promise.resolve(window.__quorvel.label)'), ['resolved', 'main']);
  });
});

// Drags with the pointer, in small steps so that both sides see the motion.
async function drag(desktop, from, to) {
  await desktop.x('xdotool', ['mousemove', String(from.x), String(from.y)]);
  await sleep(200);
  await desktop.x('xdotool', ['mousedown', '1']);
  for (let step = 1; step <= 20; step += 1) {
    const x = Math.round(from.x + ((to.x - from.x) * step) / 20);
    const y = Math.round(from.y + ((to.y - from.y) * step) / 20);
    await desktop.x('xdotool', ['mousemove', String(x), String(y)]);
    await sleep(60);
  }
  await sleep(500);
  await desktop.x('xdotool', ['mouseup', '1']);
}

test('a link or file dropped onto the main window changes nothing', async () => {
  const listener = await requestRecorder();
  let source;
  try {
    await withProgram(async ({ desktop, session }) => {
      const home = await mark(session);
      const script = fileURLToPath(new URL('./support/drag_source.py', import.meta.url));
      source = spawn('/usr/bin/python3', [script, `http://127.0.0.1:${listener.port}/dropped`, 'file:///etc/hostname'],
        { env: desktop.env, stdio: ['ignore', 'pipe', 'inherit'] });
      let said = '';
      source.stdout.on('data', (chunk) => (said += chunk));
      await until('the drag source', async () => said.includes('ready'), { timeout: 20000 });
      const sourceId = await findWindow(desktop, 'quorvel-drag-source', 20000);
      const mainId = await findWindow(desktop, 'Quorvel');
      const sourceRect = (await geometry(desktop, sourceId)).client;
      const mainRect = (await geometry(desktop, mainId)).client;
      const centre = (r) => ({ x: r.x + Math.round(r.width / 2), y: r.y + Math.round(r.height / 2) });
      // Sanity: the drag itself works, so a drop that changed nothing was refused, not lost.
      await drag(desktop, centre(sourceRect), centre(mainRect));
      await until('the drag to end', async () => said.includes('drag-ended'), { timeout: 20000 });
      await sleep(1500);
      assert.deepEqual(await sameDocument(session), [home, true, 'object']);
      assert.deepEqual(listener.requests(), []);
    });
  } finally {
    source?.kill();
    await listener.close();
  }
});
