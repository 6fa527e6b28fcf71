import { afterEach, describe, expect, it } from "vitest";
import {
  decodeProgress,
  normalisePhase,
  progressPercent,
  progressText,
  updateBridge,
  updateEventsRelay,
  type UpdateBridge,
} from "../../bridge/updateBridge";
import { updateCommandSet } from "../../bridge/updateCommands";

afterEach(() => {
  delete window.__quorvel;
});

/** A native side whose every command answers with `answer(name, args)`. */
function nativeAnswering(answer: (name: string, args: unknown) => Promise<unknown>) {
  const seen: [string, unknown][] = [];
  window.__quorvel = {
    label: "main",
    invoke: (name, args) => {
      seen.push([name, args]);
      return answer(name, args);
    },
    listen: () => Promise.reject(new Error("no")),
    close: () => Promise.resolve(null),
    restart: () => answer("restart", null),
  };
  return seen;
}

const ok = (value: unknown) => () => Promise.resolve(value);
const refused = () => Promise.reject("Command check_for_update not allowed by ACL");

describe("update bridge decoding", () => {
  it.each([
    ["up to date", ok({ status: "upToDate" }), { status: "upToDate" }],
    ["available", ok({ status: "available", version: "0.3.0", notes: "n" }), { status: "available", version: "0.3.0", notes: "n" }],
    ["extra field ignored", ok({ status: "ready", version: "0.3.0", notes: "", size: 12 }), { status: "ready", version: "0.3.0", notes: "" }],
    ["available without notes", ok({ status: "available", version: "0.3.0" }), { status: "unavailable" }],
    [
      "offer to a copy the package manager updates",
      ok({ status: "available", version: "0.3.0", notes: "n", updatedBy: "packageManager" }),
      { status: "available", version: "0.3.0", notes: "n", updatedBy: "packageManager" },
    ],
    ["unknown updater ignored", ok({ status: "available", version: "0.3.0", notes: "n", updatedBy: "flatpak" }), { status: "available", version: "0.3.0", notes: "n" }],
    ["updater only on an offer", ok({ status: "upToDate", updatedBy: "packageManager" }), { status: "upToDate" }],
    ["version of the wrong type", ok({ status: "available", version: 3, notes: "n" }), { status: "unavailable" }],
    ["unknown status", ok({ status: "installing" }), { status: "unavailable" }],
    ["not a record", ok("upToDate"), { status: "unavailable" }],
    ["null", ok(null), { status: "unavailable" }],
    ["an array", ok([{ status: "upToDate" }]), { status: "unavailable" }],
    ["rejected call", refused, { status: "unavailable" }],
  ])("check: %s", async (_name, answer, expected) => {
    const seen = nativeAnswering(answer);
    expect(await updateBridge().check(true)).toEqual(expected);
    expect(seen).toEqual([["check_for_update", { manual: true }]]);
  });

  it.each([
    [{ status: "ready", version: "1", notes: "a\nb" }, { status: "ready", version: "1", notes: "a\nb" }],
    [{ status: "rejected" }, { status: "rejected" }],
    [{ status: "offline" }, { status: "offline" }],
    [{ status: "ready", version: "1" }, { status: "failed" }],
    [{ status: "upToDate" }, { status: "failed" }],
  ])("download %j gives %j", async (value, expected) => {
    nativeAnswering(ok(value));
    expect(await updateBridge().download()).toEqual(expected);
  });

  it.each([
    [{ status: "installed" }, { status: "installed" }],
    [{ status: "rejected", reason: "x" }, { status: "rejected" }],
    [{ status: "ready" }, { status: "failed" }],
  ])("install %j gives %j", async (value, expected) => {
    nativeAnswering(ok(value));
    expect(await updateBridge().install()).toEqual(expected);
  });

  it.each([
    ["manual", { manual: true }, { manual: true }],
    ["automatic", { manual: false }, { manual: false }],
    ["at start", { manual: false, atStart: true }, { manual: false, atStart: true }],
    ["manual, whatever atStart says", { manual: true, atStart: true }, { manual: true }],
  ])("the check command sends a %s check as %j", async (_name, args, sent) => {
    const seen = nativeAnswering(ok({ status: "upToDate" }));
    const ctx = { signal: new AbortController().signal, element: () => null };
    await updateCommandSet("updates", updateBridge())["updates/CheckForUpdate"]!(args, ctx);
    expect(seen).toEqual([["check_for_update", sent]]);
  });

  it("fails every operation without a native side, and restart reports failure", async () => {
    const bridge = updateBridge();
    expect(await bridge.check(false)).toEqual({ status: "unavailable" });
    expect(await bridge.download()).toEqual({ status: "failed" });
    expect(await bridge.install()).toEqual({ status: "failed" });
    expect(await bridge.restart()).toBe(false);
    nativeAnswering(ok(null));
    expect(await updateBridge().restart()).toBe(true);
  });
});

describe("phase notices", () => {
  it.each([
    [{ phase: "ready", version: "0.3.0", notes: "n" }, { phase: "ready", version: "0.3.0", notes: "n" }],
    [{ phase: "ready", version: 3 }, { phase: "ready", version: "", notes: "" }],
    [undefined, { phase: "", version: "", notes: "" }],
    [null, { phase: "", version: "", notes: "" }],
    ["ready", { phase: "", version: "", notes: "" }],
  ])("%j normalises to %j", (payload, expected) => {
    expect(normalisePhase(payload)).toEqual(expected);
  });
});

describe("progress notices", () => {
  const MB = 1_000_000;
  it.each([
    ["a known total", { version: "0.3.0", received: 114 * MB, total: 300 * MB }, { version: "0.3.0", received: 114 * MB, total: 300 * MB }],
    ["an unknown total", { version: "0.3.0", received: 5, total: null }, { version: "0.3.0", received: 5, total: null }],
    ["the end", { version: "0.3.0", received: 300, total: 300 }, { version: "0.3.0", received: 300, total: 300 }],
    ["extra fields ignored", { version: "1", received: 0, total: 0, speed: 9 }, { version: "1", received: 0, total: 0 }],
    ["total missing", { version: "0.3.0", received: 5 }, null],
    ["received above total", { version: "0.3.0", received: 301, total: 300 }, null],
    ["negative", { version: "0.3.0", received: -1, total: 300 }, null],
    ["fraction", { version: "0.3.0", received: 1.5, total: 300 }, null],
    ["text number", { version: "0.3.0", received: "5", total: 300 }, null],
    ["beyond safe integers", { version: "0.3.0", received: 2 ** 53, total: null }, null],
    ["no version", { received: 5, total: 300 }, null],
    ["not an object", "update-progress", null],
    ["an array", [1, 2], null],
    ["null", null, null],
  ])("%s: %j decodes to %j", (_what, payload, expected) => {
    expect(decodeProgress(payload)).toEqual(expected);
  });

  it.each([
    [{ version: "0.3.0", received: 114 * MB, total: 300 * MB }, 38, "38 % \u2014 114 of 300 MB"],
    [{ version: "0.3.0", received: 0, total: 300 * MB }, 0, "0 % \u2014 0 of 300 MB"],
    [{ version: "0.3.0", received: 299_999_999, total: 300 * MB }, 99, "99 % \u2014 300 of 300 MB"],
    [{ version: "0.3.0", received: 300 * MB, total: 300 * MB }, 100, "100 % \u2014 300 of 300 MB"],
    [{ version: "0.3.0", received: 0, total: 0 }, 100, "100 % \u2014 0 of 0 MB"],
    [{ version: "0.3.0", received: 114 * MB, total: null }, null, "114 MB"],
  ])("%j is %j percent, shown as %j", (notice, percent, text) => {
    expect(progressPercent(notice)).toBe(percent);
    expect(progressText(notice)).toBe(text);
  });
});

describe("update commands", () => {
  function bridge(results: Partial<Record<keyof UpdateBridge, unknown>>): UpdateBridge {
    return {
      check: async () => results.check as never,
      download: async () => results.download as never,
      install: async () => results.install as never,
      restart: async () => results.restart as boolean,
    };
  }
  const signal = new AbortController().signal;
  const ctx = { signal, element: () => null };

  it("map results to messages, carrying version and notes only for available and ready", async () => {
    const run = (b: UpdateBridge, name: string, args: unknown = {}) => updateCommandSet("updates", b)[`updates/${name}`]!(args, ctx);
    expect(await run(bridge({ check: { status: "available", version: "1", notes: "n" } }), "CheckForUpdate", { manual: false })).toEqual({
      type: "CompletedCheckForUpdate", status: "available", version: "1", notes: "n",
    });
    expect(
      await run(bridge({ check: { status: "available", version: "1", notes: "n", updatedBy: "packageManager" } }), "CheckForUpdate", {
        manual: false,
      }),
    ).toEqual({ type: "CompletedCheckForUpdate", status: "available", version: "1", notes: "n", updatedBy: "packageManager" });
    expect(await run(bridge({ check: { status: "offline" } }), "CheckForUpdate", { manual: false })).toEqual({
      type: "CompletedCheckForUpdate", status: "offline", version: "", notes: "",
    });
    expect(await run(bridge({ download: { status: "rejected" } }), "DownloadUpdate")).toEqual({
      type: "CompletedDownloadUpdate", status: "rejected", version: "", notes: "",
    });
    expect(await run(bridge({ install: { status: "installed" } }), "InstallUpdate")).toEqual({ type: "CompletedInstallUpdate", status: "installed" });
    expect(await run(bridge({ restart: false }), "RestartApp")).toEqual({ type: "FailedRestartApp" });
    expect(await run(bridge({ restart: true }), "RestartApp")).toEqual({ type: "CompletedRestartApp" });
  });
});

describe("update events relay", () => {
  it("subscribes to update-phase, then update-manual-check and update-progress, relays decoded notices and releases all", async () => {
    const order: string[] = [];
    const handlers = new Map<string, (e: { event: string; id: number; payload: unknown }) => void>();
    const released: string[] = [];
    window.__quorvel = {
      label: "updates",
      invoke: () => Promise.reject(new Error("unused")),
      listen: async (event, handler) => {
        order.push(event);
        await new Promise((r) => setTimeout(r, 5));
        handlers.set(event, handler);
        return () => released.push(event);
      },
      close: () => Promise.resolve(null),
      restart: () => Promise.resolve(null),
    };
    const target = new EventTarget();
    const seen: unknown[] = [];
    target.addEventListener("update-phase", (e) => seen.push((e as CustomEvent).detail));
    target.addEventListener("update-manual-check", (e) => seen.push(e.type));
    target.addEventListener("update-progress", (e) => seen.push((e as CustomEvent).detail));
    const relay = updateEventsRelay(target);
    await new Promise((r) => setTimeout(r, 1));
    expect(order).toEqual(["update-phase"]);
    expect(await relay.ready).toBe(true);
    expect(order).toEqual(["update-phase", "update-manual-check", "update-progress"]);
    handlers.get("update-phase")!({ event: "update-phase", id: 1, payload: { phase: "ready", version: 3 } });
    handlers.get("update-manual-check")!({ event: "update-manual-check", id: 2, payload: { ignored: true } });
    handlers.get("update-progress")!({ event: "update-progress", id: 3, payload: { version: "0.3.0", received: 1, total: 2 } });
    handlers.get("update-progress")!({ event: "update-progress", id: 3, payload: { version: "0.3.0", received: 3, total: 2 } });
    expect(seen).toEqual([
      { phase: "ready", version: "", notes: "" },
      "update-manual-check",
      { version: "0.3.0", received: 1, total: 2 },
      null,
    ]);
    relay.release();
    await new Promise((r) => setTimeout(r, 1));
    expect(released.sort()).toEqual(["update-manual-check", "update-phase", "update-progress"]);
  });

  it("skips a subscription that is refused and still makes the other", async () => {
    const made: string[] = [];
    window.__quorvel = {
      label: "main",
      invoke: () => Promise.reject(new Error("unused")),
      listen: async (event) => {
        if (event === "update-phase") throw new Error("refused");
        made.push(event);
        return () => undefined;
      },
      close: () => Promise.resolve(null),
      restart: () => Promise.resolve(null),
    };
    expect(await updateEventsRelay(new EventTarget()).ready).toBe(true);
    expect(made).toEqual(["update-manual-check", "update-progress"]);
  });
});
