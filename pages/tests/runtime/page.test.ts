import { afterEach, describe, expect, it, vi } from "vitest";
import {
  component,
  connectivity,
  evolve,
  h,
  relay,
  relayed,
  set,
  startPage,
  type NativeBridge,
  type NativeEvent,
  type Program,
} from "../../runtime/index";
import { deferred, flush, mountProgram } from "./harness";

afterEach(() => {
  delete window.__quorvel;
  vi.restoreAllMocks();
});

function scheme(dark: boolean) {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (query: string) => ({ matches: dark && query === "(prefers-color-scheme: dark)", media: query }) as MediaQueryList,
  );
}

const Hello: Program<{ prefersDark: boolean }, string, never> = {
  name: "Hello",
  init: () => "Hello",
  update: {},
  head: () => "Hello page",
  view: (m, p) => h("h1", null, `${m} ${p.prefersDark ? "dark" : "light"}`),
};

describe("page start-up", () => {
  it("raises Missing #app and renders nothing without the app element", () => {
    document.body.innerHTML = "<div id='other'></div>";
    expect(() => startPage({ program: Hello })).toThrow("Missing #app");
    expect(document.body.innerHTML).toBe("<div id=\"other\"></div>");
  });

  it.each([true, false])("applies the system scheme (dark=%s) before mounting and passes it on", async (dark) => {
    scheme(dark);
    document.documentElement.classList.toggle("dark", !dark);
    document.body.innerHTML = "<div id='app'><p>old</p></div>";
    const page = startPage({ program: Hello, props: ({ prefersDark }) => ({ prefersDark }) });
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
    await page.mounted;
    expect(document.getElementById("app")!.innerHTML).toBe(`<h1>Hello ${dark ? "dark" : "light"}</h1>`);
    expect(document.title).toBe("Hello page");
    page.stop();
  });

  it("mounts only once every relay is confirmed or failed; events then reach named streams", async () => {
    scheme(false);
    document.body.innerHTML = "<div id='app'></div>";
    const handlers = new Map<string, (e: NativeEvent) => void>();
    const confirm = deferred<void>();
    const unlistened: string[] = [];
    window.__quorvel = {
      label: "main",
      invoke: () => Promise.reject(new Error("no")),
      listen: async (event, handler) => {
        if (event === "refused") throw new Error("refused");
        await confirm.promise;
        handlers.set(event, handler);
        return () => unlistened.push(event);
      },
      close: () => Promise.resolve(),
      restart: () => Promise.resolve(),
    } satisfies NativeBridge;
    type M = { type: "Heard"; detail: unknown };
    const Listener: Program<void, unknown[], M> = {
      name: "Listener",
      init: () => [],
      update: { Heard: (m, msg) => [...m, msg.detail] },
      view: (m) => h("p", null, JSON.stringify(m)),
      subscriptions: () => [relayed<M>("ping", (e) => ({ type: "Heard", detail: (e as CustomEvent).detail }))],
    };
    const page = startPage({
      program: Listener,
      setup: (events) => ({
        commands: {},
        relays: [relay("ping", events, (p) => ({ got: p })), relay("refused", events)],
      }),
    });
    await flush();
    expect(document.getElementById("app")!.innerHTML).toBe("");
    confirm.resolve();
    await page.mounted;
    handlers.get("ping")!({ event: "ping", id: 1, payload: 7 });
    expect(document.querySelector("p")!.textContent).toBe('[{"got":7}]');
    window.dispatchEvent(new Event("pagehide"));
    await flush();
    expect(unlistened).toEqual(["ping"]);
  });
});

describe("connectivity", () => {
  it("delivers the current state at once, then only changes", () => {
    vi.spyOn(window.navigator, "onLine", "get").mockReturnValue(false);
    type M = { type: "Changed"; online: boolean };
    const P: Program<void, boolean[], M> = {
      name: "P",
      init: () => [],
      update: { Changed: (m, msg) => [...m, msg.online] },
      view: () => h("p"),
      subscriptions: () => [connectivity<M>((online) => ({ type: "Changed", online }))],
    };
    const { runtime } = mountProgram(P, undefined);
    window.dispatchEvent(new Event("offline"));
    window.dispatchEvent(new Event("online"));
    window.dispatchEvent(new Event("online"));
    window.dispatchEvent(new Event("offline"));
    expect(runtime.rootModel()).toEqual([false, true, false]);
    runtime.stop();
  });
});

describe("rendering", () => {
  type M = { type: "Set"; fields: Partial<Model> };
  type Model = { order: string[]; disabled: boolean; open: boolean };
  const P: Program<void, Model, M> = {
    name: "P",
    init: () => ({ order: ["a", "b", "c"], disabled: false, open: false }),
    update: { Set: (m, msg) => evolve(m, msg.fields) },
    view: (m) =>
      h(
        "div",
        null,
        h("ul", null, m.order.map((k) => h("li", { key: k }, k))),
        h("button", { attrs: { type: "button", disabled: m.disabled, "aria-pressed": String(m.disabled) } }, "b"),
        m.open ? h("dialog", { modal: true, attrs: { "aria-label": "Notice" } }, "hi") : null,
        h("svg", { attrs: { viewBox: "0 0 24 24" } }, h("path", { attrs: { d: "M0 0" } })),
      ),
  };

  it("moves keyed children instead of recreating them and toggles present/absent attributes", () => {
    const { runtime, root, container } = mountProgram(P, undefined);
    const before = [...container.querySelectorAll("li")];
    runtime.dispatch(root, { type: "Set", fields: { order: ["c", "a"], disabled: true } });
    const after = [...container.querySelectorAll("li")];
    expect(after.map((li) => li.textContent)).toEqual(["c", "a"]);
    expect(after[0]).toBe(before[2]);
    expect(after[1]).toBe(before[0]);
    const button = container.querySelector("button")!;
    expect(button.getAttribute("disabled")).toBe("");
    expect(button.getAttribute("aria-pressed")).toBe("true");
    runtime.dispatch(root, { type: "Set", fields: { disabled: false } });
    expect(button.hasAttribute("disabled")).toBe(false);
    expect(container.querySelector("path")!.namespaceURI).toBe("http://www.w3.org/2000/svg");
  });

  it("opens a dialog as modal once in the document and reports it to keyboard bindings", () => {
    const { runtime, root, container } = mountProgram(P, undefined);
    runtime.dispatch(root, { type: "Set", fields: { open: true } });
    const dialog = container.querySelector("dialog")!;
    expect(dialog.open).toBe(true);
    expect(runtime.env.modalOpen()).toBe(true);
    runtime.dispatch(root, { type: "Set", fields: { open: false } });
    expect(container.querySelector("dialog")).toBeNull();
    expect(runtime.env.modalOpen()).toBe(false);
  });

  it("reports two components under one key", () => {
    const C: Program<void, null, never> = { name: "C", init: () => null, update: {}, view: () => h("i") };
    const Twice: Program<void, null, never> = {
      name: "Twice",
      init: () => null,
      update: {},
      view: () => h("div", null, component("x", C, undefined), component("x", C, undefined)),
    };
    expect(() => mountProgram(Twice, undefined)).toThrow('Twice: two components have the key "x"');
  });
});

describe("element references", () => {
  it("follow a reference that moves to an earlier element in the same render", async () => {
    type M = { type: "Swap" } | { type: "Focus" };
    const found: (string | null)[] = [];
    const P: Program<void, boolean, M> = {
      name: "P",
      init: () => true,
      update: {
        Swap: (first) => !first,
        Focus: (m) => set<boolean, M>(m).run({ name: "t/Find", mode: "concurrent", args: {} }),
      },
      view: (first) =>
        h(
          "div",
          null,
          h("span", { key: "a", ref: first ? undefined : "target" }, "a"),
          h("span", { key: "b", ref: first ? "target" : undefined }, "b"),
        ),
    };
    const { runtime, root } = mountProgram(P, undefined, {
      "t/Find": (_args, ctx) => void found.push(ctx.element("target")?.textContent ?? null),
    });
    runtime.dispatch(root, { type: "Focus" });
    runtime.dispatch(root, { type: "Swap" });
    runtime.dispatch(root, { type: "Focus" });
    await flush();
    expect(found).toEqual(["b", "a"]);
  });
});
