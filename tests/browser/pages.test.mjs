// The three pages in Chromium, served by the real page server with its policy header.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  axeViolations,
  calls,
  launchBrowser,
  openPage,
  screenshot,
  startPageServer,
  violations,
} from "./support.mjs";

const PAGES = [
  { path: "/index.html", label: "main", title: "Quorvel", text: "Hello, world.", selector: ".hello-line" },
  { path: "/updates.html", label: "updates", title: "Check for Updates", text: null, selector: "main.update-prompt" },
  { path: "/about.html", label: "about", title: "About", text: "Hello World", selector: ".about-line" },
];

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

describe("every page", () => {
  for (const p of PAGES) {
    it(`${p.path}: titles before and after mounting, no policy violation, no axe violation, light and dark`, async () => {
      const blocked = await openPage(browser, server, p.path, p.label, { blockScripts: true });
      assert.equal(await blocked.page.title(), p.title);
      assert.equal(await blocked.page.locator("#app").innerHTML(), "");
      await blocked.context.close();

      for (const colorScheme of ["light", "dark"]) {
        const { page, context, errors } = await openPage(browser, server, p.path, p.label, {
          colorScheme,
          auto: { check_for_update: { resolve: { status: "upToDate" } } },
        });
        await page.locator(p.selector).waitFor();
        if (p.text) assert.equal(await page.locator(p.selector).textContent(), p.text);
        assert.equal(await page.title(), p.title);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), colorScheme === "dark");
        const faces = await page.evaluate(async () =>
          (await document.fonts.load('16px "Inter"', "Checking for updates…")).map((f) => f.family),
        );
        assert.deepEqual(faces, ["Inter"], "the ellipsis is drawn from the embedded Inter file");
        assert.deepEqual(await violations(page), []);
        assert.deepEqual(await axeViolations(page), []);
        assert.deepEqual(errors, []);
        await screenshot(page, `page-${p.label}-${colorScheme}`);
        await context.close();
      }
    });
  }
});

/** The root element's computed background and text colours, as 8-bit sRGB pixels. */
function rootColours(page) {
  return page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return [style.backgroundColor, style.color].map(window.__pixel);
  });
}

/** The colours written as CSS text, as 8-bit sRGB pixels. */
function resolveColours(page, background, text) {
  return page.evaluate((colours) => colours.map(window.__pixel), [background, text]);
}

/** Paints a colour with a canvas and reads the pixel back, so oklch and lab forms compare equal. */
function installPixel(page) {
  return page.evaluate(() => {
    window.__pixel = (colour) => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 1;
      const context = canvas.getContext("2d");
      context.fillStyle = colour;
      context.fillRect(0, 0, 1, 1);
      return [...context.getImageData(0, 0, 1, 1).data];
    };
  });
}

describe("colour scheme", () => {
  for (const p of PAGES) {
    it(`${p.path}: dark before the first render, unchanged by a later system change`, async () => {
      const { page, context } = await openPage(browser, server, p.path, p.label, { colorScheme: "dark" });
      await page.locator(p.selector).waitFor();
      assert.equal(await page.evaluate(() => window.__darkAtFirstRender), true);
      await page.emulateMedia({ colorScheme: "light" });
      await page.waitForTimeout(50);
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
      await installPixel(page);
      assert.deepEqual(await rootColours(page), await resolveColours(page, "oklch(14.1% .005 285.823)", "oklch(98.5% 0 0)"));
      await context.close();
    });
  }

  it("light theme colours", async () => {
    const { page, context } = await openPage(browser, server, "/about.html", "about");
    await page.locator(".about-line").waitFor();
    await installPixel(page);
    assert.deepEqual(await rootColours(page), await resolveColours(page, "oklch(100% 0 0)", "oklch(21% .006 285.885)"));
    await context.close();
  });
});

describe("about page", () => {
  it("Escape asks the shell to close the window; other keys, auto-repeat and typed Escape do not", async () => {
    const { page, context } = await openPage(browser, server, "/about.html", "about");
    await page.locator(".about-line").waitFor();
    await page.keyboard.press("Enter");
    await page.keyboard.press("a");
    await page.evaluate(() =>
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", repeat: true, bubbles: true, cancelable: true })),
    );
    await page.keyboard.press("Control+Escape");
    assert.deepEqual(await calls(page, "close"), []);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name === "close"));
    assert.equal((await calls(page, "close")).length, 1);
    assert.deepEqual(
      (await calls(page)).filter((c) => c.name !== "close"),
      [],
      "the about page makes no other native call",
    );
    await context.close();
  });

  it("a refused close leaves the page as it is", async () => {
    const { page, context, errors } = await openPage(browser, server, "/about.html", "about", {
      auto: { close: { reject: "Command close not allowed by ACL" } },
    });
    await page.locator(".about-line").waitFor();
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name === "close"));
    assert.equal(await page.locator(".about-line").textContent(), "Hello World");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("main page", () => {
  it("renders the greeting, the coming-soon host and the status bar, and subscribes its relays", async () => {
    const { page, context } = await openPage(browser, server, "/index.html", "main", { clock: true });
    await page.locator(".hello-title").waitFor();
    assert.equal(await page.locator(".hello-title").textContent(), "Quorvel");
    assert.equal(await page.locator("main.shell > section.hello").getAttribute("aria-label"), "Hello");
    assert.equal(await page.locator("main.shell > .notice-host").count(), 1);
    assert.equal(await page.locator("main.shell > footer.status-bar").count(), 1);
    const listened = (await calls(page, "listen")).map((c) => c.args.event).sort();
    assert.deepEqual(listened, ["menu-soon", "update-manual-check", "update-phase", "update-progress"]);
    // The status bar fills the bottom edge.
    const [footerBottom, height] = await page.evaluate(() => [
      document.querySelector("footer").getBoundingClientRect().bottom,
      window.innerHeight,
    ]);
    assert.equal(footerBottom, height);
    await context.close();
  });

  it("starts quietly when the native side refuses its subscriptions", async () => {
    const { page, context, errors } = await openPage(browser, server, "/index.html", "main", {
      refuseListen: ["menu-soon", "update-phase", "update-manual-check", "update-progress"],
    });
    await page.locator(".hello-line").waitFor();
    assert.equal(await page.locator(".hello-line").textContent(), "Hello, world.");
    await page.evaluate(() => window.__bridge.emit("menu-soon", null));
    assert.equal(await page.locator("dialog").count(), 0);
    assert.deepEqual(errors, []);
    assert.deepEqual(await violations(page), []);
    await context.close();
  });
});
