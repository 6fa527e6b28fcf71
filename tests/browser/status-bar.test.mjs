// The main page's status bar, its tooltip and the coming-soon notice in
// Chromium, on the real built page served by the page server.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, openPage, repoRoot, screenshot, startPageServer, violations } from "./support.mjs";

const axeSource = readFileSync(createRequire(join(repoRoot, "pages/package.json")).resolve("axe-core/axe.min.js"), "utf8");

/**
 * axe-core's violations. The status bar is a footer with role contentinfo
 * inside the page's main element, as the page is laid out; axe's
 * best-practice rule that wants contentinfo at the top level is left out.
 */
async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, {
      resultTypes: ["violations"],
      rules: { "landmark-contentinfo-is-top-level": { enabled: false } },
    });
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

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

const LOCK = 'button[aria-label="Encrypted on this device"]';
const THEME = 'button[aria-label="Dark mode"]';
const TIP = ".status-tip";

/**
 * Opens the main page. With `clock`, page timers are fake and stand still
 * until the test moves them: the page is loaded again after pausing the
 * clock, so the start-up timers run on the paused clock.
 */
async function openMain(options = {}) {
  const opened = await openPage(browser, server, "/index.html", "main", {
    auto: { check_for_update: { resolve: { status: "upToDate" } } },
    ...options,
  });
  if (options.clock) {
    await opened.page.clock.pauseAt(new Date("2025-01-01T00:01:00Z"));
    await opened.page.reload();
  }
  await opened.page.locator("footer.status-bar").waitFor();
  // Every keydown's outcome, seen after the page's own handlers.
  await opened.page.evaluate(() => {
    window.__keys = [];
    window.addEventListener("keydown", (e) => window.__keys.push({ key: e.key, prevented: e.defaultPrevented }));
  });
  return opened;
}

// Script errors only: Chromium's own request for a favicon may log a 404.
const pageErrors = (errors) => errors.filter((e) => e.startsWith("pageerror"));

const focused = (page) =>
  page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);
const tipOpen = (page) => page.evaluate((sel) => !document.querySelector(sel).hidden, TIP);
const lastKey = (page) => page.evaluate(() => window.__keys.at(-1));

async function center(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

describe("status bar", () => {
  it("shows the indexing sample for 1.6 seconds, then nothing", async () => {
    const { page, context, errors } = await openMain({ clock: true });
    const slot = page.locator('[data-slot="activity"]');
    assert.equal(await slot.locator("svg.animate-spin").count(), 1);
    assert.equal(await slot.locator('[role="progressbar"][data-indeterminate]').count(), 1);
    assert.equal(await page.getByRole("progressbar", { name: "Indexing sample disclosure" }).count(), 1);
    await page.clock.runFor(1599);
    assert.equal(await slot.locator("*").count() > 0, true);
    await page.clock.runFor(1);
    await page.waitForFunction(() => document.querySelector('[data-slot="activity"]').childElementCount === 0);
    assert.deepEqual(pageErrors(errors), []);
    await context.close();
  });

  it("is one tab stop; arrows wrap, Home and End jump, modified keys pass through", async () => {
    const { page, context } = await openMain();
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Encrypted on this device");
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(page), "Dark mode");
    assert.deepEqual(await lastKey(page), { key: "ArrowRight", prevented: true });
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(page), "Encrypted on this device");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await focused(page), "Dark mode");
    await page.keyboard.press("Home");
    assert.equal(await focused(page), "Encrypted on this device");
    await page.keyboard.press("End");
    assert.equal(await focused(page), "Dark mode");

    await page.keyboard.press("Shift+ArrowRight");
    assert.equal(await focused(page), "Dark mode");
    assert.deepEqual(await lastKey(page), { key: "ArrowRight", prevented: false });
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await lastKey(page), { key: "ArrowDown", prevented: false });

    // The last focused item is the toolbar's tab stop when focus comes back.
    assert.deepEqual(
      await page.locator('[role="toolbar"] button').evaluateAll((els) => els.map((el) => el.tabIndex)),
      [-1, 0],
    );
    await page.keyboard.press("Shift+Tab");
    assert.notEqual(await focused(page), "Dark mode");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Dark mode");
    await context.close();
  });

  it("leaves the update indicator's install button out of the toolbar", async () => {
    const { page, context } = await openMain();
    await page.evaluate(() => window.__bridge.emit("update-phase", { phase: "ready", version: "0.3.0", notes: "" }));
    const install = page.getByRole("button", { name: "Update is ready to be installed" });
    await install.waitFor();
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Encrypted on this device");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Update is ready to be installed");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Update is ready to be installed");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(page), "Dark mode");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await focused(page), "Encrypted on this device");
    await context.close();
  });

  it("swaps the arrow keys when the page runs right to left", async () => {
    const { page, context } = await openMain();
    await page.evaluate(() => document.documentElement.setAttribute("dir", "rtl"));
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Encrypted on this device");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await focused(page), "Dark mode");
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(page), "Encrypted on this device");
    await context.close();
  });

  it("the toggle flips the class dark, aria-pressed and the icon", async () => {
    const { page, context } = await openMain();
    const state = () =>
      page.evaluate((sel) => {
        const button = document.querySelector(sel);
        return {
          dark: document.documentElement.classList.contains("dark"),
          pressed: button.getAttribute("aria-pressed"),
          dataPressed: button.hasAttribute("data-pressed"),
          sun: button.querySelector("circle") !== null,
          background: getComputedStyle(button).backgroundColor,
        };
      }, THEME);
    const light = await state();
    assert.deepEqual({ ...light, background: undefined }, { dark: false, pressed: "false", dataPressed: false, sun: false, background: undefined });
    assert.equal(light.background, "rgba(0, 0, 0, 0)");
    await page.click(THEME);
    const dark = await state();
    assert.deepEqual({ ...dark, background: undefined }, { dark: true, pressed: "true", dataPressed: true, sun: true, background: undefined });
    assert.notEqual(dark.background, "rgba(0, 0, 0, 0)", "the pressed toggle has the selected background");
    await page.click(THEME);
    assert.deepEqual({ ...(await state()), background: undefined }, { ...light, background: undefined });
    await context.close();
  });
});

describe("security tooltip", () => {
  it("opens 300 ms after the pointer rests on the lock, describing it", async () => {
    const { page, context } = await openMain({ clock: true });
    const lock = await center(page, LOCK);
    await page.mouse.move(lock.x, lock.y);
    await page.clock.runFor(299);
    assert.equal(await tipOpen(page), false);
    await page.clock.runFor(1);
    await page.waitForFunction((sel) => !document.querySelector(sel).hidden, TIP);
    const describedBy = await page.locator(LOCK).getAttribute("aria-describedby");
    assert.equal(await page.locator(`#${describedBy}`).textContent(), "Encrypted on this device");
    assert.equal(await page.locator(`#${describedBy}`).getAttribute("role"), "tooltip");
    assert.equal(await page.locator(LOCK).getAttribute("data-popup-open"), "");
    await context.close();
  });

  it("never opens when the pointer leaves after 200 ms", async () => {
    const { page, context } = await openMain({ clock: true });
    const lock = await center(page, LOCK);
    await page.mouse.move(lock.x, lock.y);
    await page.clock.runFor(200);
    await page.mouse.move(400, 100);
    await page.clock.runFor(1000);
    assert.equal(await tipOpen(page), false);
    await context.close();
  });

  it("sits 4 px above the lock, start-aligned and 5 px inside the window, and stays open on the way into it", async () => {
    const { page, context } = await openMain();
    const lock = await center(page, LOCK);
    await page.mouse.move(lock.x, lock.y);
    await page.waitForFunction((sel) => !document.querySelector(sel).hidden, TIP);
    const popup = await page.locator(".status-tip-popup").boundingBox();
    assert.equal(Math.round(popup.y + popup.height), Math.round(lock.box.y - 4));
    // The lock sits at the window's left edge: the popup is shifted to keep 5 px of room.
    assert.equal(Math.round(popup.x), 5);
    assert.deepEqual(
      await page.locator(TIP).evaluate((el) => [el.dataset.side, el.dataset.align, el.style.paddingBottom]),
      ["top", "start", "4px"],
    );

    // Straight up into the popup through the padding gap: it stays open.
    await page.mouse.move(lock.x, lock.box.y - 2, { steps: 3 });
    await page.mouse.move(popup.x + 20, popup.y + popup.height / 2, { steps: 5 });
    await page.waitForTimeout(100);
    assert.equal(await tipOpen(page), true);
    // On to somewhere else: it closes.
    await page.mouse.move(400, 100, { steps: 5 });
    await page.waitForFunction((sel) => document.querySelector(sel).hidden, TIP);
    await context.close();
  });

  it("keeps its place when the status bar renders again while it is open", async () => {
    const { page, context } = await openMain({ clock: true });
    await page.keyboard.press("Tab");
    assert.equal(await tipOpen(page), true);
    const place = () => page.locator(".status-tip-popup").boundingBox();
    const before = await place();
    // The indexing sample ends: the status bar renders again, the positioner with it.
    await page.clock.runFor(1600);
    await page.waitForFunction(() => document.querySelector('[data-slot="activity"]').childElementCount === 0);
    assert.deepEqual(await place(), before);
    assert.notEqual(await page.locator(TIP).evaluate((el) => el.style.getPropertyValue("--available-width")), "100vw");
    await context.close();
  });

  it("stays open while the pointer crosses the status bar towards the tip, closes when it heads away", async () => {
    const { page, context } = await openMain();
    const lock = await center(page, LOCK);
    const openTip = async () => {
      await page.mouse.move(lock.x, lock.y);
      await page.waitForFunction((sel) => !document.querySelector(sel).hidden, TIP);
    };
    await openTip();
    const positioner = await page.locator(TIP).boundingBox();
    // Out through the lock's right edge, up and to the right: inside the
    // triangle between the exit point and the positioner's bottom edge.
    const right = lock.box.x + lock.box.width;
    await page.mouse.move(right - 1, lock.box.y + 6);
    await page.mouse.move(right + 4, lock.box.y + 3);
    await page.waitForTimeout(100);
    assert.equal(await tipOpen(page), true);
    await page.mouse.move(right + 10, positioner.y + positioner.height / 2, { steps: 3 });
    await page.waitForTimeout(100);
    assert.equal(await tipOpen(page), true);

    // Out through the same edge but along the bar, away from the tip: it closes.
    await page.mouse.move(lock.x, lock.y, { steps: 3 });
    await page.mouse.move(right - 1, lock.box.y + 14);
    await page.mouse.move(right + 40, lock.box.y + 14);
    await page.waitForFunction((sel) => document.querySelector(sel).hidden, TIP);
    await context.close();
  });

  it("opens at once on Tab; stays open when the pointer leaves; Escape closes it", async () => {
    const { page, context } = await openMain({ clock: true });
    await page.keyboard.press("Tab");
    assert.equal(await tipOpen(page), true);
    assert.equal(await page.locator(".status-tip-popup").getAttribute("data-instant"), "focus");
    const lock = await center(page, LOCK);
    await page.mouse.move(lock.x, lock.y);
    await page.mouse.move(400, 100, { steps: 4 });
    await page.clock.runFor(1000);
    assert.equal(await tipOpen(page), true);
    await page.keyboard.press("Escape");
    assert.equal(await tipOpen(page), false);
    await context.close();
  });

  it("a press cancels a pending opening; a click closes an open tip and its focus does not reopen it", async () => {
    const { page, context } = await openMain({ clock: true });
    const lock = await center(page, LOCK);
    await page.mouse.move(lock.x, lock.y);
    await page.clock.runFor(100);
    await page.mouse.down();
    await page.mouse.up();
    await page.clock.runFor(1000);
    assert.equal(await tipOpen(page), false);

    await page.mouse.move(400, 100);
    await page.mouse.move(lock.x, lock.y);
    await page.clock.runFor(300);
    assert.equal(await tipOpen(page), true);
    await page.mouse.click(lock.x, lock.y);
    assert.equal(await tipOpen(page), false);
    await page.clock.runFor(1000);
    assert.equal(await tipOpen(page), false);
    await context.close();
  });

  it("follows the lock when it moves, with no scroll or resize to announce it", async () => {
    const { page, context } = await openMain();
    await page.keyboard.press("Tab");
    assert.equal(await tipOpen(page), true);
    const before = await page.locator(".status-tip-popup").boundingBox();
    await page.locator(LOCK).evaluate((el) => {
      el.style.marginLeft = "100px";
    });
    const lock = await page.locator(LOCK).boundingBox();
    await page.waitForFunction(
      (x) => Math.abs(document.querySelector(".status-tip-popup").getBoundingClientRect().x - x) < 1,
      lock.x,
    );
    assert.notEqual(Math.round(before.x), Math.round(lock.x));
    await context.close();
  });

  it("marks the anchor hidden when the lock leaves the window, and looks again after 1000 ms", async () => {
    const { page, context } = await openMain({ clock: true });
    await page.keyboard.press("Tab");
    assert.equal(await tipOpen(page), true);
    const hidden = () => page.locator(TIP).evaluate((el) => el.hasAttribute("data-anchor-hidden"));
    await page.locator(LOCK).evaluate((el) => {
      el.style.marginLeft = "-300px";
    });
    await page.waitForFunction((sel) => document.querySelector(sel).hasAttribute("data-anchor-hidden"), TIP);
    await page.locator(LOCK).evaluate((el) => {
      el.style.marginLeft = "";
    });
    await page.waitForTimeout(200);
    // An anchor out of view is not observed: nothing notices its return until the re-check.
    assert.equal(await hidden(), true);
    await page.clock.runFor(1000);
    await page.waitForFunction((sel) => !document.querySelector(sel).hasAttribute("data-anchor-hidden"), TIP);
    await context.close();
  });

  it("goes beside the lock when the window is too short for above or below", async () => {
    const { page, context } = await openMain({ viewport: { width: 480, height: 40 } });
    await page.keyboard.press("Tab");
    assert.equal(await tipOpen(page), true);
    await page.waitForFunction((sel) => document.querySelector(sel).dataset.side === "right", TIP);
    const lock = await page.locator(LOCK).boundingBox();
    const popup = await page.locator(".status-tip-popup").boundingBox();
    assert.equal(Math.round(popup.x), Math.round(lock.x + lock.width + 4));
    assert.equal(await page.locator(TIP).evaluate((el) => el.style.paddingLeft), "4px");
    assert.equal(await page.locator(".status-tip-popup").getAttribute("data-side"), "right");
    await context.close();
  });

  it("a mouse press elsewhere closes it", async () => {
    const { page, context } = await openMain();
    await page.keyboard.press("Tab");
    assert.equal(await tipOpen(page), true);
    await page.mouse.click(400, 100);
    assert.equal(await tipOpen(page), false);
    await context.close();
  });

  for (const colorScheme of ["light", "dark"]) {
    it(`has no accessibility violation while open (${colorScheme}); screenshot`, async () => {
      const { page, context, errors } = await openMain({ colorScheme, viewport: { width: 480, height: 160 } });
      await page.keyboard.press("Tab");
      assert.equal(await tipOpen(page), true);
      await page.waitForFunction(() => document.querySelector('[data-slot="activity"]').childElementCount === 0);
      assert.deepEqual(await axeViolations(page), []);
      assert.deepEqual(await violations(page), []);
      assert.deepEqual(pageErrors(errors), []);
      await screenshot(page, `status-bar-tooltip-${colorScheme}`);
      await context.close();
    });
  }
});

describe("coming-soon notice", () => {
  const dialogs = (page) => page.locator("dialog.notice-dialog").count();

  it("two menu-soon events leave one open notice with focus on Close; Escape closes it", async () => {
    const { page, context } = await openMain();
    await page.evaluate(() => {
      window.__bridge.emit("menu-soon", null);
      window.__bridge.emit("menu-soon", null);
    });
    await page.locator("dialog.notice-dialog[open]").waitFor();
    assert.equal(await dialogs(page), 1);
    assert.equal(await page.evaluate(() => document.querySelector("dialog").matches(":modal")), true);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Close");
    assert.equal(await page.getByRole("dialog", { name: "Coming soon" }).locator("h2").textContent(), "Coming soon");
    // Centred in the page, within a pixel each way.
    const box = await page.evaluate(() => {
      const r = document.querySelector("dialog").getBoundingClientRect();
      return { left: r.left, right: innerWidth - r.right, top: r.top, bottom: innerHeight - r.bottom };
    });
    assert.ok(Math.abs(box.left - box.right) <= 1 && Math.abs(box.top - box.bottom) <= 1, JSON.stringify(box));
    assert.ok(box.left > 0 && box.top > 0, JSON.stringify(box));

    await page.keyboard.press("Escape");
    assert.equal(await dialogs(page), 0);
    // The page behind is usable again at once.
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Encrypted on this device");
    await context.close();
  });

  for (const key of ["Enter", " "]) {
    it(`closes with ${JSON.stringify(key)} on Close`, async () => {
      const { page, context } = await openMain();
      await page.evaluate(() => window.__bridge.emit("menu-soon", null));
      await page.locator("dialog.notice-dialog[open]").waitFor();
      await page.keyboard.press(key === " " ? "Space" : key);
      assert.equal(await dialogs(page), 0);
      await context.close();
    });
  }

  it("closes when the platform closes the dialog", async () => {
    const { page, context } = await openMain();
    await page.evaluate(() => window.__bridge.emit("menu-soon", null));
    await page.locator("dialog.notice-dialog[open]").waitFor();
    await page.evaluate(() => document.querySelector("dialog").close());
    await page.waitForFunction(() => document.querySelector("dialog") === null);
    // A new notice can open afterwards.
    await page.evaluate(() => window.__bridge.emit("menu-soon", null));
    await page.locator("dialog.notice-dialog[open]").waitFor();
    await context.close();
  });

  it("keeps the status bar out of reach of mouse and keyboard while open", async () => {
    const { page, context } = await openMain();
    await page.evaluate(() => window.__bridge.emit("menu-soon", null));
    await page.locator("dialog.notice-dialog[open]").waitFor();
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      const inDialog = await page.evaluate(() => document.activeElement === document.body || !!document.activeElement.closest("dialog"));
      assert.equal(inDialog, true, "focus stays out of the status bar");
    }
    const theme = await center(page, THEME);
    await page.mouse.click(theme.x, theme.y);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
    const lock = await center(page, LOCK);
    await page.mouse.move(lock.x, lock.y);
    await page.waitForTimeout(500);
    assert.equal(await tipOpen(page), false);
    assert.equal(await dialogs(page), 1);
    await context.close();
  });

  it("a refused native subscription leaves the notice silent", async () => {
    const { page, context, errors } = await openMain({ refuseListen: ["menu-soon"] });
    await page.evaluate(() => window.__bridge.emit("menu-soon", null));
    await page.waitForTimeout(100);
    assert.equal(await dialogs(page), 0);
    assert.deepEqual(pageErrors(errors), []);
    await context.close();
  });

  for (const colorScheme of ["light", "dark"]) {
    it(`has no accessibility violation while open (${colorScheme}); screenshot`, async () => {
      const { page, context, errors } = await openMain({ colorScheme, viewport: { width: 480, height: 240 } });
      await page.evaluate(() => window.__bridge.emit("menu-soon", null));
      await page.locator("dialog.notice-dialog[open]").waitFor();
      assert.deepEqual(await axeViolations(page), []);
      assert.deepEqual(pageErrors(errors), []);
      await screenshot(page, `coming-soon-${colorScheme}`);
      await context.close();
    });
  }
});
