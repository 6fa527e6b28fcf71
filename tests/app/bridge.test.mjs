// The page-shell bridge in the real program: pages of the real windows call commands, listen to
// events and restart the program through `window.__quorvel`, driven through WebKitWebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './support/desktop.mjs';
import { binary, settle, pageReady, processesWith, commandLineOf, programProcesses, withProgram, openUpdatesWindow } from './support/bridge_pages.mjs';

test('the main page is admitted to what its window is granted, and no more', async () => {
  await withProgram(async ({ session }) => {
    assert.deepEqual(await settle(session, "window.__quorvel.invoke('check_for_update', {})"),
      ['rejected', 'command check_for_update missing required key manual']);
    assert.deepEqual(await settle(session, "window.__quorvel.invoke('check_for_update', { manual: 'yes' })"),
      ['rejected', 'invalid args `manual` for command `check_for_update`: invalid type: string "yes", expected a boolean']);
    assert.deepEqual(await settle(session, 'window.__quorvel.close()'),
      ['rejected', 'Command close_window not allowed by ACL']);
    assert.deepEqual(await settle(session, "window.__quorvel.listen('update-phase', () => {}).then((stop) => typeof stop)"),
      ['resolved', 'function']);
    assert.deepEqual(await settle(session, "window.__quorvel.listen('bad name', () => {})"),
      ['rejected', "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name"]);
    // The window is still there after the refused close.
    assert.equal((await session.get('/window/handles')).length, 1);
    assert.equal(await session.execute('return window.__quorvel.label'), 'main');
  });
});

test('two pages subscribed to one event both receive every event in sending order', async () => {
  await withProgram(async ({ desktop, session }) => {
    const mainHandle = await session.get('/window');
    const updatesHandle = await openUpdatesWindow(desktop, session);
    const collect = `(window.__got = [], window.__quorvel.listen('test-order', (e) => window.__got.push(e.payload.n))
      .then(() => 'listening'))`;

    await session.post('/window', { handle: updatesHandle });
    await pageReady(session, 'updates');
    assert.deepEqual(await settle(session, collect), ['resolved', 'listening']);
    await session.post('/window', { handle: mainHandle });
    assert.deepEqual(await settle(session, collect), ['resolved', 'listening']);

    // 40 events sent one after another, then 40 more sent all at once: every page gets all of
    // them, the first 40 in order, and both pages see the same order for the rest.
    const sent = await settle(session, `(async () => {
      for (let n = 0; n < 40; n += 1) await window.__quorvel.invoke('emit', { event: 'test-order', payload: { n } });
      await Promise.all(Array.from({ length: 40 }, (_, i) =>
        window.__quorvel.invoke('emit', { event: 'test-order', payload: { n: 40 + i } })));
      return 'sent';
    })()`);
    assert.deepEqual(sent, ['resolved', 'sent']);

    const got = {};
    for (const [name, handle] of [['main', mainHandle], ['updates', updatesHandle]]) {
      await session.post('/window', { handle });
      got[name] = await until(`all events in ${name}`, async () => {
        const list = await session.execute('return window.__got');
        return list.length >= 80 ? list : null;
      }, { timeout: 20000 });
    }
    assert.deepEqual(got.main.slice(0, 40), Array.from({ length: 40 }, (_, n) => n));
    assert.equal(got.main.length, 80);
    assert.deepEqual([...got.main].sort((a, b) => a - b), Array.from({ length: 80 }, (_, n) => n));
    assert.deepEqual(got.updates, got.main);
  });
});

test('a restart from a page ends the process and starts it again with the same arguments', async () => {
  await withProgram(async ({ session }) => {
    const [first] = programProcesses();
    assert.ok(first, 'the program runs');
    const argv = commandLineOf(first);
    // The answer may or may not arrive before the page goes away with its process.
    session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__quorvel.restart().then(() => done('accepted'), (e) => done(String(e)));`).catch(() => {});
    await until('the first process to end', async () => !processesWith(argv).includes(first), { timeout: 30000 });
    const again = await until('a new process with the same arguments', async () => processesWith(argv).find((pid) => pid !== first),
      { timeout: 30000 });
    assert.notEqual(again, first);
  });
});
