// Runs the page bootstrap script in a bare script context with a scripted fetch and checks the
// page-side bridge object. Usage: node bootstrap_harness.js <script file> <label>
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert/strict");

const [scriptPath, label] = process.argv.slice(2);
const source = fs.readFileSync(scriptPath, "utf8");

// A page context: the global object is `window`, and `top` is itself unless told otherwise.
function makePage(options = {}) {
  const requests = [];
  const thrown = [];
  const answers = options.answers || {};
  const context = {
    console,
    setTimeout: (fn) => { try { fn(); } catch (error) { thrown.push(error); } },
  };
  vm.createContext(context);
  context.window = vm.runInContext("this", context);
  context.top = options.frame ? {} : context.window;
  context.fetch = (url, init) => {
    const request = { url, init, operation: decodeURIComponent(url.replace("ipc://localhost/", "")) };
    requests.push(request);
    if (request.operation === "network-down") return Promise.reject(new TypeError("Load failed"));
    const answer = answers[request.operation] ? answers[request.operation](JSON.parse(init.body)) : [200, "null"];
    const respond = () => ({ ok: answer[0] >= 200 && answer[0] < 300, status: answer[0], text: () => Promise.resolve(answer[1]) });
    return answer[2] ? answer[2].then(respond) : Promise.resolve(respond());
  };
  vm.runInContext(source, context);
  return { context, requests, thrown, api: context.window.__quorvel, run: (code) => vm.runInContext(code, context) };
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

const checks = [];
function check(name, body) { checks.push({ name, body }); }

check("installs one frozen, non-replaceable object with the label", async () => {
  const page = makePage();
  const api = page.api;
  assert.equal(typeof api, "object");
  assert.equal(api.label, label);
  assert.ok(Object.isFrozen(api));
  assert.deepEqual(Object.keys(api), ["label", "invoke", "listen", "close", "restart"]);
  page.run("window.__quorvel = { label: 'forged' }; delete window.__quorvel;");
  assert.equal(page.context.window.__quorvel, api);
  assert.throws(() => page.run('"use strict"; window.__quorvel.label = "about";'));
  assert.throws(() => page.run('"use strict"; window.__quorvel.__deliver = null;'));
  assert.equal(page.api.label, label);
});

check("does nothing in a sub-frame", async () => {
  const page = makePage({ frame: true });
  assert.equal(page.api, undefined);
});

check("invoke posts the JSON arguments and settles with the answer", async () => {
  const page = makePage({
    answers: {
      check_for_update: (args) => (typeof args.manual === "boolean"
        ? [200, '{"status":"unavailable"}']
        : [400, "command check_for_update missing required key manual"]),
    },
  });
  assert.equal(JSON.stringify(await page.api.invoke("check_for_update", { manual: true })), '{"status":"unavailable"}');
  await assert.rejects(page.api.invoke("check_for_update", {}),
    (error) => error === "command check_for_update missing required key manual");
  assert.equal(await page.api.invoke("download_update"), null);
  const [first, , third] = page.requests;
  assert.equal(first.url, "ipc://localhost/check_for_update");
  assert.equal(first.init.method, "POST");
  assert.equal(first.init.body, '{"manual":true}');
  assert.equal(third.init.body, "{}");
  await page.api.invoke("a/b c?");
  assert.equal(page.requests.at(-1).url, "ipc://localhost/a%2Fb%20c%3F");
  await assert.rejects(page.api.invoke("network-down", {}), (error) => error === "Load failed");
});

check("calls in flight complete in any order", async () => {
  const slow = deferred();
  const page = makePage({ answers: { slow: () => [200, '"slow"', slow.promise], fast: () => [200, '"fast"'] } });
  const order = [];
  const a = page.api.invoke("slow", {}).then((v) => order.push(v));
  const b = page.api.invoke("fast", {}).then((v) => order.push(v));
  await b;
  slow.resolve();
  await a;
  assert.deepEqual(order, ["fast", "slow"]);
});

check("page code replacing fetch or JSON later does not reach the channel", async () => {
  const page = makePage();
  page.run("window.fetch = () => { throw new Error('hijacked'); }; JSON.stringify = () => 'x';");
  assert.equal(await page.api.invoke("restart", {}), null);
  assert.equal(page.requests.length, 1);
});

check("events reach every handler of the event in sending order", async () => {
  let next = 40;
  const page = makePage({ answers: { listen: () => [200, String(next++)] } });
  const seen = [];
  await page.api.listen("update-phase", (e) => seen.push(["a", e]));
  await page.api.listen("update-phase", (e) => seen.push(["b", e]));
  await page.api.listen("menu-soon", (e) => seen.push(["c", e]));
  assert.deepEqual(page.requests.map((r) => r.init.body), ['{"event":"update-phase"}', '{"event":"update-phase"}', '{"event":"menu-soon"}']);
  page.run('window.__quorvel.__deliver("update-phase",[40,41],"{\\"phase\\":\\"ready\\",\\"version\\":\\"1.0.0\\",\\"notes\\":\\"\\"}")');
  page.run('window.__quorvel.__deliver("update-phase",[40,41],"{\\"phase\\":\\"rejected\\",\\"version\\":\\"\\",\\"notes\\":\\"\\"}")');
  page.run('window.__quorvel.__deliver("menu-soon",[42],"null")');
  assert.deepEqual(seen.map(([who, e]) => [who, e.event, e.id, e.payload && e.payload.phase]), [
    ["a", "update-phase", 40, "ready"], ["b", "update-phase", 41, "ready"],
    ["a", "update-phase", 40, "rejected"], ["b", "update-phase", 41, "rejected"],
    ["c", "menu-soon", 42, null],
  ]);
  assert.notEqual(seen[0][1].payload, seen[1][1].payload, "each handler gets its own payload");
});

check("a failing handler does not stop the others", async () => {
  let next = 1;
  const page = makePage({ answers: { listen: () => [200, String(next++)] } });
  const seen = [];
  await page.api.listen("e", () => { throw new Error("boom"); });
  await page.api.listen("e", (e) => seen.push(e.id));
  page.api.__deliver("e", [1, 2], "null");
  assert.deepEqual(seen, [2]);
  assert.equal(page.thrown.length, 1);
});

check("unlisten removes the handler at once, then tells the shell", async () => {
  const page = makePage({ answers: { listen: () => [200, "7"] } });
  const seen = [];
  const unlisten = await page.api.listen("update-phase", (e) => seen.push(e.id));
  const told = unlisten();
  page.api.__deliver("update-phase", [7], "null");
  await told;
  assert.deepEqual(seen, []);
  const last = page.requests.at(-1);
  assert.equal(last.operation, "unlisten");
  assert.deepEqual(JSON.parse(last.init.body), { event: "update-phase", id: 7 });
});

check("an event that overtakes the listen answer is held for its handler", async () => {
  const gate = deferred();
  const page = makePage({ answers: { listen: () => [200, "9", gate.promise] } });
  const seen = [];
  const listening = page.api.listen("update-phase", (e) => seen.push(e.payload));
  await Promise.resolve();
  page.api.__deliver("update-phase", [9], "1");
  page.api.__deliver("update-phase", [9], "2");
  gate.resolve();
  await listening;
  page.api.__deliver("update-phase", [9], "3");
  assert.deepEqual(seen, [1, 2, 3]);
  // Nothing is held once no listen is in flight.
  page.api.__deliver("update-phase", [10], "4");
  assert.deepEqual(seen, [1, 2, 3]);
});

check("a refused listen rejects with the shell's text", async () => {
  const text = "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name";
  const page = makePage({ answers: { listen: () => [400, text] } });
  await assert.rejects(page.api.listen("bad name", () => {}), (error) => error === text);
  await assert.rejects(page.api.listen("x"), (error) => typeof error === "string");
});

check("close and restart call the shell for this window", async () => {
  const page = makePage();
  assert.equal(await page.api.close(), null);
  assert.equal(await page.api.restart(), null);
  assert.deepEqual(page.requests.map((r) => [r.operation, JSON.parse(r.init.body)]), [
    ["close_window", { label }], ["restart", {}],
  ]);
});

(async () => {
  let failed = 0;
  for (const { name, body } of checks) {
    try {
      await body();
      console.log("ok   " + name);
    } catch (error) {
      failed += 1;
      console.log("FAIL " + name + "\n" + (error && error.stack || error));
    }
  }
  process.exit(failed ? 1 : 0);
})();
