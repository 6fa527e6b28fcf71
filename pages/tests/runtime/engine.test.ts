import { describe, expect, it, vi } from "vitest";
import {
  cancel,
  component,
  declare,
  evolve,
  h,
  inline,
  set,
  sleep,
  type Msg,
  type Program,
  type Sub,
} from "../../runtime/index";
import { deferred, flush, mountProgram } from "./harness";

type LogMsg = { type: "Add"; item: string } | { type: "Noop" } | { type: "FromChild"; item: string };

describe("message processing", () => {
  it("commits, starts commands in order, processes child events before the next render", async () => {
    const log: string[] = [];
    type ChildMsg = { type: "Press" };
    const Child: Program<void, { n: number }, ChildMsg, { type: "Pressed"; n: number }> = {
      name: "Child",
      init: () => ({ n: 0 }),
      update: {
        Press: (m) => {
          log.push("child:Press");
          return evolve<{ n: number }, ChildMsg, { type: "Pressed"; n: number }>(m, { n: m.n + 1 }).emit({ type: "Pressed", n: m.n + 1 });
        },
      },
      view: (m) => h("button", { on: { click: () => ({ type: "Press" }) } }, `child ${m.n}`),
    };
    const First = declare<{ n: number }>("t/First");
    const Second = declare<{ n: number }>("t/Second");
    const Parent: Program<void, { items: string[] }, LogMsg> = {
      name: "Parent",
      init: () => ({ items: [] }),
      update: {
        Add: (m, msg) => {
          log.push(`parent:Add:${msg.item}`);
          return evolve<{ items: string[] }, LogMsg>(m, { items: [...m.items, msg.item] }).run(First({ n: 1 }), Second({ n: 2 }));
        },
        Noop: (m) => m,
        FromChild: (m, msg) => {
          log.push(`parent:FromChild:${msg.item}`);
          return evolve(m, { items: [...m.items, msg.item] });
        },
      },
      view: (m) => {
        log.push(`view:${m.items.join(",")}`);
        return h("div", null, component("c", Child, undefined, { events: { Pressed: (e: { n: number }) => ({ type: "FromChild", item: `c${e.n}` }) } }));
      },
    };
    const { container, runtime, root } = mountProgram(Parent, undefined, {
      "t/First": (args) => void log.push(`cmd:First:${(args as { n: number }).n}`),
      "t/Second": (args) => void log.push(`cmd:Second:${(args as { n: number }).n}`),
    });
    log.length = 0;
    container.querySelector("button")!.click();
    expect(log).toEqual(["child:Press", "parent:FromChild:c1", "view:c1"]);
    expect(container.textContent).toBe("child 1");

    log.length = 0;
    runtime.dispatch(root, { type: "Add", item: "a" });
    runtime.dispatch(root, { type: "Add", item: "b" });
    await flush();
    expect(log).toEqual(["parent:Add:a", "cmd:First:1", "cmd:Second:2", "view:c1,a", "parent:Add:b", "cmd:First:1", "cmd:Second:2", "view:c1,a,b"]);

    log.length = 0;
    runtime.dispatch(root, { type: "Noop" });
    expect(log).toEqual([]);
  });

  it("reports a message without handler and keeps processing", () => {
    const P: Program<void, number, Msg> = { name: "P", init: () => 0, update: {}, view: (n) => h("p", null, String(n)) };
    const { runtime, root, errors, container } = mountProgram(P, undefined);
    runtime.dispatch(root, { type: "Unknown" });
    expect(String(errors[0])).toContain("P: no handler for message Unknown");
    expect(container.textContent).toBe("0");
  });
});


type RunMsg = { type: "Start"; id: number } | { type: "Done"; id: number } | { type: "Stop" };
type RunModel = { done: number[] };

function runner(mode: "switch" | "concurrent") {
  const Work = declare<{ id: number }, RunMsg>("t/Work", { mode });
  const program: Program<void, RunModel, RunMsg> = {
    name: "Runner",
    init: () => ({ done: [] }),
    update: {
      Start: (m, msg) => set<RunModel, RunMsg>(m).run(Work({ id: msg.id })),
      Done: (m, msg) => evolve(m, { done: [...m.done, msg.id] }),
      Stop: (m) => set<RunModel, RunMsg>(m).run(cancel("t/Work")),
    },
    view: (m) => h("p", null, m.done.join(",")),
  };
  return program;
}

describe("command modes", () => {
  it("switch: a second start cancels the first, which never delivers, and waits for it to stop", async () => {
    const calls: { id: number; signal: AbortSignal; gate: ReturnType<typeof deferred<void>> }[] = [];
    const { runtime, root, container } = mountProgram(runner("switch"), undefined, {
      "t/Work": async (args, ctx) => {
        const call = { id: (args as { id: number }).id, signal: ctx.signal, gate: deferred<void>() };
        calls.push(call);
        await call.gate.promise;
        return { type: "Done", id: call.id };
      },
    });
    runtime.dispatch(root, { type: "Start", id: 1 });
    runtime.dispatch(root, { type: "Start", id: 2 });
    runtime.dispatch(root, { type: "Start", id: 3 });
    await flush();
    // Only the first run has started; it is aborted, run 2 was dropped while waiting.
    expect(calls.map((c) => c.id)).toEqual([1]);
    expect(calls[0]!.signal.aborted).toBe(true);
    calls[0]!.gate.resolve();
    await flush();
    expect(calls.map((c) => c.id)).toEqual([1, 3]);
    calls[1]!.gate.resolve();
    await flush();
    expect(container.textContent).toBe("3");
  });

  it("concurrent: every run delivers its own result, in completion order", async () => {
    const gates = new Map<number, ReturnType<typeof deferred<void>>>();
    const { runtime, root, container } = mountProgram(runner("concurrent"), undefined, {
      "t/Work": async (args) => {
        const id = (args as { id: number }).id;
        const gate = deferred<void>();
        gates.set(id, gate);
        await gate.promise;
        return { type: "Done", id };
      },
    });
    runtime.dispatch(root, { type: "Start", id: 1 });
    runtime.dispatch(root, { type: "Start", id: 2 });
    await flush();
    gates.get(2)!.resolve();
    await flush();
    gates.get(1)!.resolve();
    await flush();
    expect(container.textContent).toBe("2,1");
  });

  it("cancel by name stops running runs; nothing is delivered for them", async () => {
    const signals: AbortSignal[] = [];
    const { runtime, root, container } = mountProgram(runner("concurrent"), undefined, {
      "t/Work": async (args, ctx) => {
        signals.push(ctx.signal);
        await sleep(10, ctx.signal).catch(() => undefined);
        return { type: "Done", id: (args as { id: number }).id };
      },
    });
    runtime.dispatch(root, { type: "Start", id: 1 });
    runtime.dispatch(root, { type: "Start", id: 2 });
    runtime.dispatch(root, { type: "Stop" });
    await new Promise((r) => setTimeout(r, 30));
    expect(signals.map((s) => s.aborted)).toEqual([true, true]);
    expect(container.textContent).toBe("");
  });

  it("a command declared without result delivers nothing; an inline command carries its body", async () => {
    vi.useFakeTimers();
    try {
      type M = { type: "Go" } | { type: "Elapsed" };
      const Close = declare("t/Close", { silent: true });
      const Wait = inline<void, M>("Wait", "switch", async (_a, ctx) => {
        await sleep(1600, ctx.signal);
        return { type: "Elapsed" };
      });
      const closed: string[] = [];
      const P: Program<void, string, M> = {
        name: "P",
        init: () => "idle",
        update: {
          Go: () => set<string, M>("waiting").run(Close(), Wait()),
          Elapsed: () => "elapsed",
        },
        view: (m) => h("p", null, m),
      };
      const { runtime, root, container } = mountProgram(P, undefined, {
        "t/Close": async () => {
          closed.push("close");
          return { type: "Elapsed" };
        },
      });
      runtime.dispatch(root, { type: "Go" });
      await vi.advanceTimersByTimeAsync(1599);
      expect(container.textContent).toBe("waiting");
      expect(closed).toEqual(["close"]);
      await vi.advanceTimersByTimeAsync(1);
      expect(container.textContent).toBe("elapsed");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a discarded component's runs are aborted and their results dropped", async () => {
    type CM = { type: "Loaded" };
    const gate = deferred<void>();
    let signal: AbortSignal | undefined;
    const Load = declare<void, CM>("t/Load");
    const Child: Program<void, string, CM> = {
      name: "Child",
      init: () => set<string, CM>("loading").run(Load()),
      update: { Loaded: () => "loaded" },
      view: (m) => h("span", null, m),
    };
    type PM = { type: "Hide" };
    const Parent: Program<void, boolean, PM> = {
      name: "Parent",
      init: () => true,
      update: { Hide: () => false },
      view: (shown) => h("div", null, shown ? component("child", Child, undefined) : "gone"),
    };
    const { runtime, root, container, errors } = mountProgram(Parent, undefined, {
      "t/Load": async (_a, ctx) => {
        signal = ctx.signal;
        await gate.promise;
        return { type: "Loaded" };
      },
    });
    await flush();
    expect(container.textContent).toBe("loading");
    runtime.dispatch(root, { type: "Hide" });
    expect(signal?.aborted).toBe(true);
    gate.resolve();
    await flush();
    expect(container.textContent).toBe("gone");
    expect(errors).toEqual([]);
  });
});

describe("components", () => {
  it("keep their model while rendered under the same key and start afresh after disappearing", () => {
    type CM = { type: "Inc" };
    const Counter: Program<{ label: string }, number, CM> = {
      name: "Counter",
      init: () => 0,
      update: { Inc: (n) => n + 1 },
      view: (n, p) => h("button", { on: { click: () => ({ type: "Inc" }) } }, `${p.label}${n}`),
    };
    type PM = { type: "Rename" } | { type: "Toggle" };
    const Parent: Program<void, { label: string; shown: boolean }, PM> = {
      name: "Parent",
      init: () => ({ label: "a", shown: true }),
      update: { Rename: (m) => evolve(m, { label: "b" }), Toggle: (m) => evolve(m, { shown: !m.shown }) },
      view: (m) => h("div", null, m.shown && component("counter", Counter, { label: m.label })),
    };
    const { runtime, root, container } = mountProgram(Parent, undefined);
    container.querySelector("button")!.click();
    container.querySelector("button")!.click();
    runtime.dispatch(root, { type: "Rename" });
    expect(container.textContent).toBe("b2");
    runtime.dispatch(root, { type: "Toggle" });
    runtime.dispatch(root, { type: "Toggle" });
    expect(container.textContent).toBe("b0");
  });
});

describe("subscriptions", () => {
  function source(key: string, log: string[]): Sub<any> {
    return {
      key,
      start: () => {
        log.push(`start:${key}`);
        return () => log.push(`stop:${key}`);
      },
      map: () => null,
    };
  }

  it("start new keys, stop dropped keys and never restart kept ones", () => {
    const log: string[] = [];
    type M = { type: "Set"; keys: string[] };
    const P: Program<void, string[], M> = {
      name: "P",
      init: () => ["a", "b"],
      update: { Set: (_m, msg) => msg.keys },
      view: () => h("p"),
      subscriptions: (keys) => keys.map((k) => source(k, log)),
    };
    const { runtime, root } = mountProgram(P, undefined);
    runtime.dispatch(root, { type: "Set", keys: ["b", "c"] });
    runtime.dispatch(root, { type: "Set", keys: ["b", "c"] });
    expect(log).toEqual(["start:a", "start:b", "stop:a", "start:c"]);
  });

  it("deliver through the newest entry's mapping and report a duplicate key", () => {
    type M = { type: "Got"; value: string } | { type: "Dup" };
    let sink: ((v: unknown) => void) | undefined;
    const P: Program<void, { prefix: string; got: string; dup: boolean }, M> = {
      name: "P",
      init: () => ({ prefix: "1", got: "", dup: false }),
      update: {
        Got: (m, msg) => evolve(m, { got: msg.value, prefix: "2" }),
        Dup: (m) => evolve(m, { dup: true }),
      },
      view: (m) => h("p", null, m.got),
      subscriptions: (m) => {
        const s: Sub<M> = {
          key: "s",
          start: (push) => ((sink = push), () => undefined),
          map: (v) => ({ type: "Got", value: `${m.prefix}:${String(v)}` }),
        };
        return m.dup ? [s, s] : [s];
      },
    };
    const { runtime, root, container, errors } = mountProgram(P, undefined);
    sink!("x");
    sink!("y");
    expect(container.textContent).toBe("2:y");
    runtime.dispatch(root, { type: "Dup" });
    expect(String(errors[0])).toContain('P: two subscriptions have the key "s"');
  });
});
