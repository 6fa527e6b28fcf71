import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ComingSoon } from "../../main/coming-soon";
import { StatusBar, type StatusBarModel } from "../../main/status-bar";
import { Runtime, Step, component, h, type Program } from "../../runtime/index";
import { Toolbar } from "../../widgets/toolbar";

/** Lets commands and mount tasks, which continue in microtasks, finish. */
async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

function run<M>(next: M | Step<M>): { model: M; commands: string[] } {
  return next instanceof Step
    ? { model: next.model, commands: next.commands.map((c) => c.name) }
    : { model: next, commands: [] };
}

describe("status bar update handlers", () => {
  const idle: StatusBarModel = { dark: false, activity: "idle", securityTip: false };
  const rows: [string, StatusBarModel, object, Partial<StatusBarModel>, string[]][] = [
    ["StartedIndexing", idle, {}, { activity: "indexing" }, ["FinishIndexing"]],
    ["CompletedIndexing", { ...idle, activity: "indexing" }, {}, { activity: "idle" }, []],
    ["ToggledDarkMode", idle, { pressed: true }, { dark: true }, []],
    ["ToggledDarkMode", { ...idle, dark: true }, { pressed: false }, { dark: false }, []],
    ["OpenedSecurityTip", idle, {}, { securityTip: true }, []],
    ["ClosedSecurityTip", { ...idle, securityTip: true }, {}, { securityTip: false }, []],
  ];
  it.each(rows)("%s", (type, model, fields, change, commands) => {
    const handler = StatusBar.update[type as keyof typeof StatusBar.update] as Function;
    const result = run(handler(model, { type, ...fields }, { prefersDark: false }));
    expect(result.model).toEqual({ ...model, ...change });
    expect(result.commands).toEqual(commands);
  });

  it("starts from the system preference", () => {
    expect(StatusBar.init({ prefersDark: true })).toEqual({ dark: true, activity: "idle", securityTip: false });
  });
});

describe("status bar in the document", () => {
  let runtime: Runtime;
  let app: HTMLElement;

  beforeEach(() => {
    vi.useFakeTimers();
    document.documentElement.className = "";
    app = document.createElement("div");
    document.body.replaceChildren(app);
  });
  afterEach(() => {
    runtime.stop();
    vi.useRealTimers();
  });

  function mount(prefersDark = false) {
    runtime = new Runtime({ window, document });
    runtime.mount(app, StatusBar, { prefersDark });
  }

  it("renders the element tree with its classes and attributes", () => {
    mount();
    const footer = app.querySelector("footer")!;
    expect(footer.className).toBe("status-bar flex h-5 shrink-0 items-center bg-muted text-xs leading-none text-fg");
    expect(footer.getAttribute("role")).toBe("contentinfo");
    expect(footer.getAttribute("aria-label")).toBe("Application status");

    const toolbar = footer.firstElementChild!;
    expect(toolbar.tagName).toBe("DIV");
    expect(toolbar.className).toBe("flex h-5 w-full items-center");
    expect(Object.fromEntries([...toolbar.attributes].map((a) => [a.name, a.value]))).toEqual({
      class: "flex h-5 w-full items-center",
      "aria-label": "Status",
      role: "toolbar",
      "aria-orientation": "horizontal",
      "data-orientation": "horizontal",
    });
    expect([...toolbar.children].map((c) => c.getAttribute("data-slot") ?? c.className)).toEqual([
      "leading",
      "spacer",
      "status-rule",
      "trailing",
    ]);
    const rule = toolbar.querySelector(".status-rule")!;
    expect(rule.getAttribute("role")).toBe("separator");
    expect(rule.getAttribute("aria-orientation")).toBe("vertical");
    expect(rule.getAttribute("data-orientation")).toBe("vertical");

    const security = toolbar.querySelector('[data-slot="security"]')!;
    expect(security.tagName).toBe("SPAN");
    expect(security.className).toBe("status-security");
    const [button, positioner] = [...security.children] as HTMLElement[];
    expect(button!.tagName).toBe("BUTTON");
    expect(button!.getAttribute("aria-label")).toBe("Encrypted on this device");
    expect(button!.getAttribute("type")).toBe("button");
    expect(button!.getAttribute("tabindex")).toBe("0");
    expect(button!.hasAttribute("data-focusable")).toBe(true);
    expect(button!.getAttribute("data-tooltip-trigger")).toMatch(/.+/);
    const popup = positioner!.firstElementChild!;
    expect(positioner!.className).toBe("status-tip");
    expect(positioner!.hasAttribute("hidden")).toBe(true);
    expect(positioner!.getAttribute("role")).toBe("presentation");
    expect(positioner!.getAttribute("data-side")).toBe("top");
    expect(positioner!.getAttribute("data-align")).toBe("start");
    expect(popup.className).toBe("status-tip-popup");
    expect(popup.getAttribute("role")).toBe("tooltip");
    expect(popup.textContent).toBe("Encrypted on this device");
    expect(button!.getAttribute("aria-describedby")).toBe(popup.id);

    const theme = toolbar.querySelector('[data-slot="trailing"] button')!;
    expect(theme.getAttribute("aria-label")).toBe("Dark mode");
    expect(theme.getAttribute("aria-pressed")).toBe("false");
    expect(theme.hasAttribute("data-pressed")).toBe(false);
    expect(theme.getAttribute("tabindex")).toBe("-1");
  });

  it("draws the icons with their shapes in order", () => {
    mount();
    const lock = app.querySelector('[data-slot="security"] svg')!;
    expect(Object.fromEntries([...lock.attributes].map((a) => [a.name, a.value]))).toEqual({
      class: "status-icon",
      viewBox: "0 0 24 24",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "2",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
      "aria-hidden": "true",
    });
    expect(lock.innerHTML).toBe('<rect x="3" y="11" width="18" height="11" rx="2" ry="2"></rect><path d="M7 11V7a5 5 0 0 1 10 0v4"></path>');
    const moon = app.querySelector('[data-slot="trailing"] svg path')!;
    expect(moon.getAttribute("d")).toMatch(/^M20\.985 12\.486a9 9 0 1 1-9\.473-9\.472/);
  });

  it("shows the indexing sample for 1600 ms after it appears", async () => {
    mount();
    const slot = () => app.querySelector('[data-slot="activity"]')!;
    expect(slot().querySelector("svg")!.getAttribute("class")).toBe("status-icon animate-spin");
    expect(slot().querySelectorAll("svg path")).toHaveLength(8);
    const root = slot().querySelector('[role="progressbar"]')!;
    expect(root.className).toBe("status-progress-root");
    expect(root.getAttribute("aria-valuemin")).toBe("0");
    expect(root.getAttribute("aria-valuemax")).toBe("100");
    expect(root.hasAttribute("aria-valuenow")).toBe(false);
    expect(root.hasAttribute("aria-valuetext")).toBe(false);
    expect(root.hasAttribute("data-indeterminate")).toBe(true);
    const label = document.getElementById(root.getAttribute("aria-labelledby")!)!;
    expect(label.className).toBe("sr-only");
    expect(label.getAttribute("role")).toBe("presentation");
    expect(label.textContent).toBe("Indexing sample disclosure");
    const track = root.querySelector(".status-progress")!;
    expect(track.hasAttribute("data-indeterminate")).toBe(true);
    expect(track.querySelector(".status-progress-indicator")!.hasAttribute("data-indeterminate")).toBe(true);
    const hidden = root.lastElementChild as HTMLElement;
    expect(hidden.tagName).toBe("SPAN");
    expect(hidden.textContent).toBe("x");
    expect(hidden.getAttribute("role")).toBe("presentation");
    expect(hidden.style.position).toBe("absolute");
    expect(hidden.style.getPropertyValue("user-select")).toBe("none");

    await vi.advanceTimersByTimeAsync(1599);
    expect(slot().childElementCount).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(slot().childElementCount).toBe(0);
  });

  it("the toggle flips the class dark, aria-pressed and the icon", async () => {
    mount();
    const theme = () => app.querySelector<HTMLButtonElement>('[data-slot="trailing"] button')!;
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    theme().click();
    await settle();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(theme().getAttribute("aria-pressed")).toBe("true");
    expect(theme().hasAttribute("data-pressed")).toBe(true);
    expect(theme().querySelector("circle")).not.toBeNull();
    theme().click();
    await settle();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(theme().getAttribute("aria-pressed")).toBe("false");
    expect(theme().querySelector("circle")).toBeNull();
  });

  it("wires the security tooltip: hover opens it after 300 ms, Escape and a click close it", async () => {
    mount();
    const lock = app.querySelector<HTMLButtonElement>('[data-slot="security"] button')!;
    const positioner = app.querySelector<HTMLElement>(".status-tip")!;
    lock.dispatchEvent(new MouseEvent("mouseenter"));
    await vi.advanceTimersByTimeAsync(299);
    expect(positioner.hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(positioner.hidden).toBe(false);
    expect(positioner.hasAttribute("data-open")).toBe(true);
    expect(lock.hasAttribute("data-popup-open")).toBe(true);
    expect(positioner.style.position).toBe("absolute");

    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    expect(positioner.hidden).toBe(true);
    expect(positioner.hasAttribute("data-closed")).toBe(true);
    expect(positioner.firstElementChild!.getAttribute("data-instant")).toBe("dismiss");

    lock.dispatchEvent(new MouseEvent("mouseleave"));
    lock.dispatchEvent(new MouseEvent("mouseenter"));
    await vi.advanceTimersByTimeAsync(300);
    expect(positioner.hidden).toBe(false);
    lock.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    lock.click();
    expect(positioner.hidden).toBe(true);
  });

  it("starts dark when the system prefers it", () => {
    mount(true);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(app.querySelector('[data-slot="trailing"] button')!.getAttribute("aria-pressed")).toBe("true");
  });
});

describe("toolbar", () => {
  let runtime: Runtime;
  afterEach(() => runtime?.stop());

  const host = (items: string[], asked: string[] = items): Program => ({
    name: "Host",
    init: () => ({}),
    update: {},
    view: () =>
      component("tb", Toolbar, { items }, {
        render: (tb) => h("div", { parts: [tb.root] }, asked.map((v) => h("button", { key: v, parts: [tb.item(v)] }, v))),
      }),
  });

  function mount(program: Program) {
    const app = document.createElement("div");
    document.body.replaceChildren(app);
    const errors: unknown[] = [];
    runtime = new Runtime({ window, document, report: (e) => errors.push(e) });
    runtime.mount(app, program, undefined);
    return app;
  }

  function key(target: Element, key: string, init: KeyboardEventInit = {}) {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  }

  async function press(target: Element, name: string) {
    const event = key(target, name);
    await settle();
    return event;
  }

  it("moves focus with arrows, Home and End, wrapping around, and keeps one tab stop", async () => {
    const app = mount(host(["a", "b", "c"]));
    const [a, b, c] = [...app.querySelectorAll("button")] as HTMLButtonElement[];
    const stops = () => [a, b, c].map((el) => el!.getAttribute("tabindex"));
    expect(stops()).toEqual(["0", "-1", "-1"]);
    a!.focus();
    expect((await press(a!, "ArrowRight")).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(b);
    expect(stops()).toEqual(["-1", "0", "-1"]);
    await press(b!, "End");
    expect(document.activeElement).toBe(c);
    await press(c!, "ArrowRight");
    expect(document.activeElement).toBe(a);
    await press(a!, "ArrowLeft");
    expect(document.activeElement).toBe(c);
    await press(c!, "Home");
    expect(document.activeElement).toBe(a);
    // Home on the first item is still handled.
    expect((await press(a!, "Home")).defaultPrevented).toBe(true);
  });

  it("ignores keys with modifiers and other keys, without preventing them", () => {
    const app = mount(host(["a", "b"]));
    const [a] = [...app.querySelectorAll("button")] as HTMLButtonElement[];
    a!.focus();
    for (const init of [{ shiftKey: true }, { altKey: true }, { ctrlKey: true }, { metaKey: true }, { isComposing: true }]) {
      expect(key(a!, "ArrowRight", init).defaultPrevented).toBe(false);
      expect(document.activeElement).toBe(a);
    }
    expect(key(a!, "ArrowDown").defaultPrevented).toBe(false);
    expect(key(a!, "Enter").defaultPrevented).toBe(false);
  });

  it("swaps the arrow keys when the toolbar's direction is right-to-left", async () => {
    const app = mount(host(["a", "b", "c"]));
    const [a, b, c] = [...app.querySelectorAll("button")] as HTMLButtonElement[];
    app.style.direction = "rtl";
    await Promise.resolve();
    a!.focus();
    await press(a!, "ArrowLeft");
    expect(document.activeElement).toBe(b);
    await press(b!, "ArrowRight");
    expect(document.activeElement).toBe(a);
    await press(a!, "ArrowRight");
    expect(document.activeElement).toBe(c);
  });

  it("reports a repeated item value and an unknown item as programming errors", () => {
    expect(() => mount(host(["a", "a"]))).toThrow('Toolbar: two items have the value "a"');
    expect(() => mount(host(["a"], ["a", "z"]))).toThrow('Toolbar: no item with value "z" in items');
  });
});

describe("coming-soon notice", () => {
  it("opens on Shown and closes on Dismissed; repeats change nothing", () => {
    const closed = { open: false };
    const open = run(ComingSoon.update.Shown(closed, { type: "Shown" }, undefined));
    expect(open).toEqual({ model: { open: true }, commands: [] });
    expect(ComingSoon.update.Shown(open.model, { type: "Shown" }, undefined)).toBe(open.model);
    expect(run(ComingSoon.update.Dismissed(open.model, { type: "Dismissed" }, undefined)).model).toEqual({ open: false });
    expect(ComingSoon.update.Dismissed(closed, { type: "Dismissed" }, undefined)).toBe(closed);
  });

  it("shows one dialog however many menu-soon events arrive", () => {
    const app = document.createElement("div");
    document.body.replaceChildren(app);
    const events = new EventTarget();
    const runtime = new Runtime({ window, document, events });
    runtime.mount(app, ComingSoon, undefined);
    expect(app.querySelector(".notice-host")!.childElementCount).toBe(0);
    events.dispatchEvent(new Event("menu-soon"));
    events.dispatchEvent(new Event("menu-soon"));
    const dialogs = app.querySelectorAll("dialog");
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0]!.className).toBe("notice-dialog");
    expect(dialogs[0]!.getAttribute("aria-label")).toBe("Coming soon");
    expect(dialogs[0]!.querySelector("h2.update-heading")!.textContent).toBe("Coming soon");
    const close = dialogs[0]!.querySelector<HTMLButtonElement>(".update-actions button")!;
    expect(close.textContent).toBe("Close");
    expect(close.getAttribute("type")).toBe("button");
    close.click();
    expect(app.querySelector("dialog")).toBeNull();
    runtime.stop();
  });
});
