// Shared set-up of the browser tests: the real page server, Debian's Chromium
// through playwright-core, a scripted double of the native bridge injected
// before any page script, policy-violation capture, axe-core and screenshots.

import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");
const require = createRequire(join(repoRoot, "pages/package.json"));
const { chromium } = require("playwright-core");
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

export const artifactsDir = process.env.QUORVEL_ARTIFACTS_DIR || join(repoRoot, "build/test-artifacts");

/**
 * Starts the page server named by QUORVEL_PAGE_SERVER (extra arguments from
 * QUORVEL_PAGE_SERVER_ARGS, space-separated) and waits for the base URL it
 * prints on its standard output.
 */
export async function startPageServer() {
  const program = process.env.QUORVEL_PAGE_SERVER;
  if (!program) throw new Error("QUORVEL_PAGE_SERVER must name the quorvel-page-server executable");
  const args = (process.env.QUORVEL_PAGE_SERVER_ARGS || "").split(" ").filter(Boolean);
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolveUrl, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error(`page server printed no URL: ${seen}`)), 15000);
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = /https?:\/\/[^\s"']+/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolveUrl(match[0].replace(/\/$/, ""));
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`page server exited with ${code}: ${seen}`));
    });
  });
  child.stdout.resume();
  return {
    url,
    stop: () =>
      new Promise((done) => {
        if (child.exitCode !== null) return done();
        child.once("exit", () => done());
        child.kill("SIGTERM");
      }),
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QUORVEL_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/**
 * The scripted stand-in for `window.__quorvel`. Runs in the page before its
 * scripts. Calls are recorded in `__bridge.calls`; a call is answered at once
 * from `auto` (by name: {resolve: value} or {reject: text}) or waits in
 * `__bridge.pending` until the test answers it. Listening succeeds unless the
 * event is in `refuseListen`; `__bridge.emit` sends an event to the page.
 */
function installBridgeDouble(config) {
  const calls = [];
  const pending = [];
  const listeners = new Map();
  const auto = { close: { resolve: null }, ...(config.auto || {}) };
  const refuse = new Set(config.refuseListen || []);
  let nextId = 1;
  const settle = (outcome, resolve, reject) => {
    if ("reject" in outcome) reject(outcome.reject);
    else resolve(structuredClone(outcome.resolve));
  };
  const call = (name, args) => {
    calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    return new Promise((resolve, reject) => {
      const outcome = auto[name];
      if (outcome) settle(outcome, resolve, reject);
      else pending.push({ name, args, resolve, reject });
    });
  };
  window.__bridge = {
    calls,
    pending,
    auto,
    answer(name, outcome) {
      const at = pending.findIndex((p) => p.name === name);
      if (at < 0) return false;
      const [p] = pending.splice(at, 1);
      settle(outcome, p.resolve, p.reject);
      return true;
    },
    emit(event, payload) {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    },
    listening() {
      return [...listeners.values()].map((l) => l.event);
    },
  };
  window.__quorvel = Object.freeze({
    label: config.label,
    invoke: (name, args) => call(name, args ?? {}),
    listen(event, handler) {
      calls.push({ name: "listen", args: { event } });
      if (refuse.has(event)) return Promise.reject(`listen refused: ${event}`);
      const id = nextId++;
      listeners.set(id, { event, handler });
      return Promise.resolve(() => {
        listeners.delete(id);
        return Promise.resolve(null);
      });
    },
    close: () => call("close", undefined),
    restart: () => call("restart", undefined),
  });
}

/** Records policy violations and page errors from the first script on. */
function watchViolations() {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  // Whether the root element already had the dark class when #app first got content.
  window.__darkAtFirstRender = null;
  new MutationObserver((records, observer) => {
    const app = document.getElementById("app");
    if (app && app.childElementCount > 0) {
      window.__darkAtFirstRender = document.documentElement.classList.contains("dark");
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

/**
 * Makes the page start offline; `__goOnline()` flips the browser's online flag
 * and fires the window's "online" event.
 */
function startOffline() {
  let online = false;
  Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => online });
  window.__goOnline = () => {
    online = true;
    window.dispatchEvent(new Event("online"));
  };
}

/**
 * Opens `path` in a fresh context with the bridge double for `label`.
 * Options: colorScheme, auto, refuseListen, clock (install fake timers), blockScripts,
 * online (false: start offline), viewport.
 */
export async function openPage(browser, server, path, label, options = {}) {
  const context = await browser.newContext({
    colorScheme: options.colorScheme || "light",
    viewport: options.viewport || { width: 800, height: 600 },
  });
  const errors = [];
  await context.addInitScript(installBridgeDouble, { label, auto: options.auto, refuseListen: options.refuseListen });
  await context.addInitScript(watchViolations);
  if (options.online === false) await context.addInitScript(startOffline);
  if (options.blockScripts) await context.route("**/*.js", (route) => route.abort());
  const page = await context.newPage();
  page.on("pageerror", (error) => errors.push(`pageerror: ${error.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error") errors.push(`console: ${msg.text()}`);
  });
  if (options.clock) {
    // Fake timers that stand still until the test moves them with runFor.
    const start = Date.parse("2025-01-01T00:00:00Z");
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  await page.goto(server.url + path);
  return { page, context, errors };
}

export async function calls(page, name) {
  const all = await page.evaluate(() => window.__bridge.calls);
  return name ? all.filter((c) => c.name === name) : all;
}

export async function violations(page) {
  return page.evaluate(() => window.__violations);
}

/**
 * axe-core's violations of the WCAG 2.x A and AA rules on the page (the script is
 * evaluated by the driver, outside the page policy). The best-practice rules are
 * left out: the page structure is fixed by the product (the status bar's
 * contentinfo footer sits inside the main element; the updates page has no h1).
 */
export async function axeViolations(page) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, {
      resultTypes: ["violations"],
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"] },
    });
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
  return result;
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}
