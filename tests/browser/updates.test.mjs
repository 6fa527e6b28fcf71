// The update indicator of the main page and the updates page, against a scripted
// native side: what each asks of the native side, and what it shows.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { calls, launchBrowser, openPage, screenshot, startPageServer, violations } from "./support.mjs";

const READY_TEXT = "Update is ready to be installed";
const TEXT = {
  checking: "Checking for updates…",
  offline: "You may be offline or the server is temporarily unavailable. Check again later.",
  current: "You are up to date.",
  downloading: "A new version is available and is being downloaded.",
  rejected: "This update was not installed.",
};

let server;
let browser;
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const answer = (page, name, outcome) =>
  page.waitForFunction(([n, o]) => window.__bridge.answer(n, o), [name, outcome]);
const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
const count = async (page, name) => (await calls(page, name)).length;
const waitForCalls = (page, name, n) =>
  page.waitForFunction(([nm, k]) => window.__bridge.calls.filter((c) => c.name === nm).length >= k, [name, n]);

async function openMain(options = {}) {
  const opened = await openPage(browser, server, "/index.html", "main", { clock: true, ...options });
  await opened.page.locator("footer.status-bar").waitFor();
  return opened;
}

describe("background update indicator", () => {
  it("asks nothing for 5 seconds, then checks at start without manual; available downloads and offers the button", async () => {
    const { page, context, errors } = await openMain();
    await page.clock.runFor(4900);
    assert.equal(await count(page, "check_for_update"), 0);
    await page.clock.runFor(200);
    assert.deepEqual(await calls(page, "check_for_update"), [
      { name: "check_for_update", args: { manual: false, atStart: true } },
    ]);
    assert.equal(await page.locator(".status-updates").innerHTML(), "");

    await answer(page, "check_for_update", { resolve: { status: "available", version: "0.3.0", notes: "Fixes" } });
    await waitForCalls(page, "download_update", 1);
    // A tick during the download is skipped.
    await page.clock.runFor(86_400_000);
    assert.equal(await count(page, "check_for_update"), 1);
    await answer(page, "download_update", { resolve: { status: "ready", version: "0.3.0", notes: "Fixes" } });
    const button = page.locator(".status-updates button.status-ready");
    await button.waitFor();
    assert.equal(await button.textContent(), READY_TEXT);
    assert.equal(await button.getAttribute("type"), "button");
    await screenshot(page, "main-update-ready");

    // Two quick presses start one installation; installed → restart.
    await page.evaluate(() => {
      const b = document.querySelector(".status-ready");
      b.click();
      b.click();
    });
    assert.equal(await button.isDisabled(), true);
    await waitForCalls(page, "install_update", 1);
    await page.clock.runFor(100);
    assert.equal(await count(page, "install_update"), 1);
    await answer(page, "install_update", { resolve: { status: "installed" } });
    await waitForCalls(page, "restart", 1);
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows a small bar while downloading whose tooltip says how far it has come", async () => {
    const MB = 1_000_000;
    const { page, context, errors } = await openMain();
    await page.clock.runFor(5000);
    await answer(page, "check_for_update", { resolve: { status: "available", version: "0.3.0", notes: "" } });
    await waitForCalls(page, "download_update", 1);
    await emit(page, "update-progress", { version: "0.3.0", received: 114 * MB, total: 300 * MB });
    const slot = page.locator(".status-updates [data-slot=download]");
    await slot.waitFor();
    assert.equal(await slot.getAttribute("title"), "38 % \u2014 114 of 300 MB");
    const bar = slot.getByRole("progressbar");
    assert.equal(await bar.getAttribute("aria-valuenow"), "38");
    assert.equal(await bar.evaluate((el) => el.querySelector("[id]").textContent), "Downloading the update: 38 % \u2014 114 of 300 MB");
    await screenshot(page, "main-update-progress");
    await answer(page, "download_update", { resolve: { status: "ready", version: "0.3.0", notes: "" } });
    await page.locator(".status-ready").waitFor();
    assert.equal(await slot.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("offline at start: the first tick still checks; the return of connectivity checks at once", async () => {
    const { page, context } = await openMain({ online: false });
    await page.clock.runFor(5000);
    await waitForCalls(page, "check_for_update", 1);
    await answer(page, "check_for_update", { resolve: { status: "offline" } });
    await page.clock.runFor(1000);
    assert.equal(await count(page, "check_for_update"), 1);
    await page.evaluate(() => window.__goOnline());
    await waitForCalls(page, "check_for_update", 2);
    assert.deepEqual((await calls(page, "check_for_update"))[1].args, { manual: false });
    await context.close();
  });

  it("a broadcast ready wins over a late check result; a failed check stays quiet", async () => {
    const { page, context, errors } = await openMain();
    await page.clock.runFor(5000);
    await waitForCalls(page, "check_for_update", 1);
    await emit(page, "update-phase", { phase: "ready", version: "0.3.0", notes: "" });
    await page.locator(".status-ready").waitFor();
    await answer(page, "check_for_update", { resolve: { status: "upToDate" } });
    await page.clock.runFor(100);
    assert.equal(await page.locator(".status-ready").count(), 1);
    // A broadcast rejected while ready changes nothing.
    await emit(page, "update-phase", { phase: "rejected", version: "", notes: "" });
    assert.equal(await page.locator(".status-ready").count(), 1);
    // A refused installation removes the button without showing anything.
    await page.locator(".status-ready").click();
    await answer(page, "install_update", { reject: "Command install_update not allowed by ACL" });
    await page.locator(".status-ready").waitFor({ state: "detached" });
    assert.equal(await page.locator(".status-updates").innerHTML(), "");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

async function openUpdates(options = {}) {
  const opened = await openPage(browser, server, "/updates.html", "updates", options);
  await opened.page.locator("main.update-prompt").waitFor();
  return opened;
}

const copy = (page) => page.locator("p.update-copy").textContent();

describe("updates page", () => {
  it("checks at once with manual, ignores a manual-check notice meanwhile, and checks again from up to date", async () => {
    const { page, context } = await openUpdates();
    assert.equal(await copy(page), TEXT.checking);
    await screenshot(page, "updates-checking");
    assert.deepEqual(await calls(page, "check_for_update"), [{ name: "check_for_update", args: { manual: true } }]);
    await emit(page, "update-manual-check", null);
    await page.waitForTimeout(50);
    assert.equal(await count(page, "check_for_update"), 1);
    await answer(page, "check_for_update", { resolve: { status: "upToDate" } });
    await page.getByText(TEXT.current).waitFor();
    await screenshot(page, "updates-current");
    await emit(page, "update-manual-check", null);
    await page.getByText(TEXT.checking).waitFor();
    assert.equal(await count(page, "check_for_update"), 2);
    await answer(page, "check_for_update", { reject: "network down" });
    await page.getByText(TEXT.offline).waitFor();
    await screenshot(page, "updates-offline");
    await context.close();
  });

  it("downloads without waiting, shows notes on separate lines only while there are notes", async () => {
    const { page, context } = await openUpdates();
    await answer(page, "check_for_update", { resolve: { status: "available", version: "0.3.0", notes: "Line one\nLine two" } });
    await page.getByText(TEXT.downloading).waitFor();
    await waitForCalls(page, "download_update", 1);
    const notes = page.locator("p.update-notes");
    assert.equal(await notes.textContent(), "Line one\nLine two");
    assert.equal(await notes.evaluate((el) => el.getClientRects().length && el.innerText.split("\n").length), 2);
    const lineHeight = await notes.evaluate((el) => parseFloat(getComputedStyle(el).lineHeight) || 24);
    assert.ok((await notes.boundingBox()).height >= 1.5 * lineHeight, "two lines");
    await screenshot(page, "updates-downloading");
    await answer(page, "download_update", { resolve: { status: "rejected" } });
    await page.getByText(TEXT.rejected).waitFor();
    assert.equal(await notes.count(), 0);
    await screenshot(page, "updates-rejected");
    await context.close();
  });

  it("shows the button when a phase notice says ready during the download; installing disables it", async () => {
    const { page, context } = await openUpdates({ colorScheme: "dark" });
    await answer(page, "check_for_update", { resolve: { status: "available", version: "0.3.0", notes: "" } });
    await waitForCalls(page, "download_update", 1);
    await emit(page, "update-phase", { phase: "ready", version: "0.3.0", notes: "Signed and staged" });
    const button = page.getByRole("button", { name: READY_TEXT });
    await button.waitFor();
    assert.equal(await page.locator("p.update-notes").textContent(), "Signed and staged");
    await screenshot(page, "updates-ready");
    await button.click();
    assert.equal(await button.isDisabled(), true);
    await waitForCalls(page, "install_update", 1);
    await answer(page, "install_update", { resolve: { status: "installed" } });
    await waitForCalls(page, "restart", 1);
    await answer(page, "restart", { reject: "restart refused" });
    // A failed restart leaves the button in place and enabled.
    await page.waitForFunction(() => !document.querySelector("main button").disabled);
    assert.equal(await count(page, "install_update"), 1);
    await context.close();
  });

  it("shows the download's progress as a bar with its percentage and size", async () => {
    const MB = 1_000_000;
    const { page, context, errors } = await openUpdates();
    await answer(page, "check_for_update", { resolve: { status: "available", version: "0.3.0", notes: "" } });
    await waitForCalls(page, "download_update", 1);
    const bar = page.getByRole("progressbar", { name: "Downloading the update" });
    await bar.waitFor();
    // Before the first notice the size is unknown: indeterminate.
    assert.equal(await bar.getAttribute("aria-valuenow"), null);
    assert.equal(await bar.getAttribute("data-indeterminate"), "");

    await emit(page, "update-progress", { version: "0.3.0", received: 114 * MB, total: 300 * MB });
    await page.getByText("38 % \u2014 114 of 300 MB").waitFor();
    assert.equal(await bar.getAttribute("aria-valuenow"), "38");
    assert.equal(await bar.getAttribute("data-indeterminate"), null);
    const indicator = page.locator(".update-progress-indicator");
    await page.waitForFunction(() => {
      const track = document.querySelector(".update-progress-track").getBoundingClientRect().width;
      const done = document.querySelector(".update-progress-indicator").getBoundingClientRect().width;
      return Math.abs(done / track - 0.38) < 0.01;
    });
    assert.equal(await indicator.evaluate((el) => getComputedStyle(el).animationName), "none");
    assert.deepEqual(await violations(page), []);
    await screenshot(page, "updates-progress-38");

    // A notice for another version, or one that is not a notice, changes nothing.
    await emit(page, "update-progress", { version: "0.2.9", received: 1, total: 2 });
    await emit(page, "update-progress", { version: "0.3.0", received: 400 * MB, total: 300 * MB });
    await page.waitForTimeout(50);
    assert.equal(await bar.getAttribute("aria-valuenow"), "38");

    // An unknown total: the indeterminate bar, which keeps still when less motion is asked for.
    await emit(page, "update-progress", { version: "0.3.0", received: 120 * MB, total: null });
    await page.getByText("120 MB", { exact: true }).waitFor();
    assert.equal(await bar.getAttribute("aria-valuenow"), null);
    assert.notEqual(await indicator.evaluate((el) => getComputedStyle(el).animationName), "none");
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await indicator.evaluate((el) => getComputedStyle(el).animationName), "none");

    // Ready replaces the bar with the install button.
    await answer(page, "download_update", { resolve: { status: "ready", version: "0.3.0", notes: "" } });
    await page.getByRole("button", { name: READY_TEXT }).waitFor();
    assert.equal(await bar.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("closes on Escape but not on the auto-repeat of a held key", async () => {
    const { page, context } = await openUpdates({ auto: { check_for_update: { resolve: { status: "upToDate" } } } });
    await page.getByText(TEXT.current).waitFor();
    await page.evaluate(() =>
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", repeat: true, bubbles: true, cancelable: true })),
    );
    await page.waitForTimeout(50);
    assert.equal(await count(page, "close"), 0);
    await page.keyboard.press("Escape");
    await waitForCalls(page, "close", 1);
    await context.close();
  });
});
