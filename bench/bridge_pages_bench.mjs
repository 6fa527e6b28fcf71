// Page-channel figures of the real program, measured inside its pages (WebKitWebDriver):
//  - command round trip: a page call admitted and answered at once by the native side, against a
//    floor measured in the same page and run: a call refused by the access table (the same
//    transport there and back, with no command run; the page policy lets page script fetch
//    nothing but the call channel, so no other request can serve as floor);
//  - event throughput: events sent by the main page and delivered to two subscribed pages (main
//    and updates), from the first send until both pages have them all.
// Usage: QUORVEL_AUTOMATION_EXE=<quorvel built with QUORVEL_AUTOMATION> node bench/bridge_pages_bench.mjs
import { settle, withProgram, pageReady, openUpdatesWindow } from '../tests/app/support/bridge_pages.mjs';

const calls = Number(process.env.BENCH_CALLS ?? 500);
const events = Number(process.env.BENCH_EVENTS ?? 500);

// The page clock is coarse (about 1 ms), so calls are timed in batches of sequential calls, floor
// and measured call alternating so that both see the same machine load.
const roundTrips = `(async () => {
  const q = window.__quorvel;
  const floorCall = () => q.invoke('bench_not_granted', {}).catch(() => null);
  const call = () => q.invoke('emit', { event: 'bench-nobody', payload: null });
  const batch = async (once) => {
    const start = performance.now();
    for (let i = 0; i < 50; i += 1) await once();
    return (performance.now() - start) / 50;
  };
  await batch(floorCall);
  await batch(call);
  const floor = [];
  const calls = [];
  for (let round = 0; round < Math.max(1, Math.floor(${calls} / 50)); round += 1) {
    floor.push(await batch(floorCall));
    calls.push(await batch(call));
  }
  const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
  return { floor: { median: median(floor), p95: Math.max(...floor) }, call: { median: median(calls), p95: Math.max(...calls) } };
})()`;

await withProgram(async ({ desktop, session }) => {
  const [state, trips] = await settle(session, roundTrips);
  if (state !== 'resolved') throw new Error(trips);

  const mainHandle = await session.get('/window');
  const updatesHandle = await openUpdatesWindow(desktop, session);
  await session.post('/window', { handle: updatesHandle });
  await pageReady(session, 'updates');
  await settle(session, `window.__quorvel.listen('bench-tick', (e) => {
      if (e.payload === ${events - 1}) window.__quorvel.invoke('emit', { event: 'bench-done' });
    }).then(() => true)`);
  await session.post('/window', { handle: mainHandle });
  const [sent, throughput] = await settle(session, `(async () => {
    const q = window.__quorvel;
    let seen = 0;
    let resolveMine, resolveOther;
    const mine = new Promise((r) => (resolveMine = r));
    const other = new Promise((r) => (resolveOther = r));
    await q.listen('bench-tick', () => { seen += 1; if (seen === ${events}) resolveMine(performance.now()); });
    await q.listen('bench-done', () => resolveOther(performance.now()));
    const start = performance.now();
    await Promise.all(Array.from({ length: ${events} }, (_, n) => q.invoke('emit', { event: 'bench-tick', payload: n })));
    const sentAt = performance.now();
    const [mainDone, updatesDone] = await Promise.all([mine, other]);
    const end = Math.max(mainDone, updatesDone, sentAt);
    return { ms: end - start, sendMs: sentAt - start, perSecond: (${events} * 1000) / (end - start) };
  })()`);
  if (sent !== 'resolved') throw new Error(throughput);

  const f = (x) => x.toFixed(3);
  console.log(`command round trip (ms): median ${f(trips.call.median)}, worst batch ${f(trips.call.p95)}`);
  console.log(`floor, refused call (ms): median ${f(trips.floor.median)}, worst batch ${f(trips.floor.p95)}`);
  console.log(`round trip / floor (median): ${(trips.call.median / trips.floor.median).toFixed(2)}`);
  console.log(`events to two pages: ${events} in ${f(throughput.ms)} ms = ${throughput.perSecond.toFixed(0)} events/s` +
    ` (sending took ${f(throughput.sendMs)} ms)`);
  console.log(`event delivery vs floor: one event to both pages costs ${((throughput.ms / events) / trips.floor.median).toFixed(2)} floor round trips`);
});
