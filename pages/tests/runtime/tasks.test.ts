import { describe, expect, it } from "vitest";
import { evolve, h, LatestChannel, task, type Program } from "../../runtime/index";
import { flush, mountProgram } from "./harness";

type M = { type: "Set"; fields: Partial<Model> } | { type: "Reported"; value: string };
type Model = { dark: boolean; other: number; name: "A" | "B" | "none"; reported: string[] };

describe("mount tasks", () => {
  function setup() {
    const log: string[] = [];
    const A = task<{ dark: boolean }, M>("A", (ctx) => {
      log.push(`start:A:${ctx.element.tagName}`);
      void (async () => {
        for await (const args of ctx.args) log.push(`A sees dark=${args.dark}`);
      })();
      ctx.send({ type: "Reported", value: "A started" });
      return () => log.push("stop:A");
    });
    const B = task<{ dark: boolean }, M>("B", () => {
      log.push("start:B");
      return () => log.push("stop:B");
    });
    const P: Program<void, Model, M> = {
      name: "P",
      init: () => ({ dark: false, other: 0, name: "A", reported: [] }),
      update: {
        Set: (m, msg) => evolve(m, msg.fields),
        Reported: (m, msg) => evolve(m, { reported: [...m.reported, msg.value] }),
      },
      view: (m) =>
        h(
          "div",
          null,
          m.name === "none"
            ? null
            : h("footer", { mount: (m.name === "A" ? A : B)({ dark: m.dark }) }, String(m.other)),
        ),
    };
    return { log, ...mountProgram(P, undefined) };
  }

  it("start after rendering, keep running with equal arguments and receive only changed ones", async () => {
    const { log, runtime, root } = setup();
    await flush();
    expect(log).toEqual(["start:A:FOOTER", "A sees dark=false"]);
    expect((runtime.rootModel() as Model).reported).toEqual(["A started"]);
    runtime.dispatch(root, { type: "Set", fields: { other: 1 } });
    await flush();
    expect(log).toEqual(["start:A:FOOTER", "A sees dark=false"]);
    runtime.dispatch(root, { type: "Set", fields: { dark: true } });
    await flush();
    expect(log).toEqual(["start:A:FOOTER", "A sees dark=false", "A sees dark=true"]);
  });

  it("are replaced by a task of another name and stopped with their element", async () => {
    const { log, runtime, root } = setup();
    runtime.dispatch(root, { type: "Set", fields: { name: "B" } });
    runtime.dispatch(root, { type: "Set", fields: { name: "none" } });
    await flush();
    expect(log.filter((l) => l.startsWith("st"))).toEqual(["start:A:FOOTER", "stop:A", "start:B", "stop:B"]);
  });
});

describe("latest-value channel", () => {
  it("gives the first values, then only the newest of those pushed meanwhile", async () => {
    const channel = new LatestChannel(1);
    expect(await channel.next()).toBe(1);
    expect(channel.take()).toBeUndefined();
    channel.push(2);
    channel.push(3);
    expect(await channel.next()).toBe(3);
    const waiting = channel.next();
    channel.push(4);
    expect(await waiting).toBe(4);
    channel.close();
    await expect(channel.next()).rejects.toThrow("task stopped");
  });
});
