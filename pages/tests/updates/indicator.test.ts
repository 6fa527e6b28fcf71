import { afterEach, describe, expect, it, vi } from "vitest";
import {
  CHECK_EVERY_MS,
  FIRST_CHECK_MS,
  initialUpdates,
  MAX_RECHECK_OFFSET_MS,
  RECHECK_MS,
  SECOND_CHECK_MS,
  Updates,
  type UpdatesModel,
  type UpdatesMsg,
} from "../../main/updates-indicator";
import { mountProgram } from "../runtime/harness";
import { outcome } from "./outcome";

const m = (fields: Partial<UpdatesModel> = {}): UpdatesModel => ({ ...initialUpdates, ...fields });
const idle = m();
const checking = m({ phase: "checking" });
const downloading = m({ phase: "downloading", version: "0.3.0", notes: "n" });
const ready = m({ phase: "ready", version: "0.3.0", notes: "n" });
const installing = m({ ...ready, installing: true });
const offline = (fields: Partial<UpdatesModel> = {}) => m({ online: false, ...fields });
const CHECK = ["updates/CheckForUpdate", { manual: false }];
const CHECK_AT_START = ["updates/CheckForUpdate", { manual: false, atStart: true }];

type Row = [string, UpdatesModel, UpdatesMsg, UpdatesModel | "unchanged", unknown[][]];

// The indicator's own messages, where each outcome leaves its offer, and its command names; what
// every offer does is tested once in offer.test.ts.
const rows: Row[] = [
  ["first tick checks at start", idle, { type: "ElapsedFirstCheck" }, m({ phase: "checking", checkedAtStart: true }), [CHECK_AT_START]],
  ["first tick while downloading only marks the start check done", downloading, { type: "ElapsedFirstCheck" }, m({ ...downloading, checkedAtStart: true }), []],
  ["tick while idle checks", idle, { type: "ElapsedAutomaticCheck" }, checking, [CHECK]],
  ["tick while checking is skipped", checking, { type: "ElapsedAutomaticCheck" }, "unchanged", []],
  ["tick while downloading is skipped", downloading, { type: "ElapsedAutomaticCheck" }, "unchanged", []],
  ["tick while ready is skipped", ready, { type: "ElapsedAutomaticCheck" }, "unchanged", []],
  ["tick while offline still checks", offline(), { type: "ElapsedAutomaticCheck" }, offline({ phase: "checking" }), [CHECK]],
  ["online at start changes nothing", idle, { type: "ChangedConnectivity", online: true }, "unchanged", []],
  ["going offline is stored", idle, { type: "ChangedConnectivity", online: false }, offline(), []],
  ["coming back online while idle checks", offline(), { type: "ChangedConnectivity", online: true }, checking, [CHECK]],
  ["coming back online while downloading only stores", offline({ ...downloading }), { type: "ChangedConnectivity", online: true }, downloading, []],
  ["check: available downloads", checking, { type: "CompletedCheckForUpdate", status: "available", version: "0.3.0", notes: "n" }, downloading, [["updates/DownloadUpdate"]]],
  ["check: available to a package manager's copy downloads nothing", checking, { type: "CompletedCheckForUpdate", status: "available", version: "0.3.0", notes: "n", updatedBy: "packageManager" }, idle, []],
  ["check: up to date resets", checking, { type: "CompletedCheckForUpdate", status: "upToDate", version: "", notes: "" }, idle, []],
  ["check: offline resets", checking, { type: "CompletedCheckForUpdate", status: "offline", version: "", notes: "" }, idle, []],
  ["check: unavailable resets", checking, { type: "CompletedCheckForUpdate", status: "unavailable", version: "", notes: "" }, idle, []],
  ["download: rejected resets", downloading, { type: "CompletedDownloadUpdate", status: "rejected", version: "", notes: "" }, idle, []],
  ["download: offline resets", downloading, { type: "CompletedDownloadUpdate", status: "offline", version: "", notes: "" }, idle, []],
  ["download: failed resets", downloading, { type: "CompletedDownloadUpdate", status: "failed", version: "", notes: "" }, idle, []],
  ["phase rejected while checking", checking, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, idle, []],
  ["phase rejected while downloading", downloading, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, idle, []],
  ["phase rejected while ready", ready, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, "unchanged", []],
  ["install pressed while ready", ready, { type: "PressedInstall" }, installing, [["updates/InstallUpdate"]]],
  ["installed restarts", installing, { type: "CompletedInstallUpdate", status: "installed" }, ready, [["updates/RestartApp"]]],
  ["install rejected resets", installing, { type: "CompletedInstallUpdate", status: "rejected" }, idle, []],
  ["install offline resets", installing, { type: "CompletedInstallUpdate", status: "offline" }, idle, []],
  ["install failed resets", installing, { type: "CompletedInstallUpdate", status: "failed" }, idle, []],
  ["restart completed resets", ready, { type: "CompletedRestartApp" }, idle, []],
];

describe("background update indicator", () => {
  it("starts idle, online, with no command", () => {
    expect(Updates.init(undefined)).toEqual(initialUpdates);
    expect(initialUpdates).toEqual({
      online: true,
      checkedAtStart: false,
      phase: "idle",
      version: "",
      notes: "",
      installing: false,
      progress: null,
    });
  });

  it.each(rows)("%s", (_name, model, msg, expected, commands) => {
    const result = outcome(Updates, model, msg);
    if (expected === "unchanged") expect(result.unchanged).toBe(true);
    else expect(result.model).toEqual(expected);
    expect(result.commands).toEqual(commands);
  });

  it("offline at start keeps offline through a check that resets", () => {
    const afterCheck = outcome(Updates, offline({ phase: "checking" }), {
      type: "CompletedCheckForUpdate",
      status: "offline",
      version: "",
      notes: "",
    });
    expect(afterCheck.model).toEqual(offline());
  });

  describe("schedule", () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it("draws the second check within the first period and the period within its offset", () => {
      expect(SECOND_CHECK_MS).toBeGreaterThanOrEqual(0);
      expect(SECOND_CHECK_MS).toBeLessThan(RECHECK_MS);
      expect(CHECK_EVERY_MS).toBeGreaterThanOrEqual(RECHECK_MS);
      expect(CHECK_EVERY_MS).toBeLessThan(RECHECK_MS + MAX_RECHECK_OFFSET_MS);
    });

    it("checks at start after 5 s, then at the drawn moment, then every period", async () => {
      vi.useFakeTimers();
      const asked: { at: number; args: unknown }[] = [];
      const started = Date.now();
      mountProgram(Updates, undefined, {
        "updates/CheckForUpdate": async (args) => {
          asked.push({ at: Date.now() - started, args });
          return { type: "CompletedCheckForUpdate", status: "upToDate", version: "", notes: "" };
        },
      });
      await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
      expect(asked).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(asked).toEqual([{ at: FIRST_CHECK_MS, args: { manual: false, atStart: true } }]);

      const second = FIRST_CHECK_MS + SECOND_CHECK_MS;
      const third = second + CHECK_EVERY_MS;
      await vi.advanceTimersByTimeAsync(third + CHECK_EVERY_MS - FIRST_CHECK_MS);
      expect(asked).toEqual([
        { at: FIRST_CHECK_MS, args: { manual: false, atStart: true } },
        { at: second, args: { manual: false } },
        { at: third, args: { manual: false } },
        { at: third + CHECK_EVERY_MS, args: { manual: false } },
      ]);
    });

    it("coming back online checks at once as a plain automatic check", async () => {
      vi.useFakeTimers();
      const asked: unknown[] = [];
      mountProgram(Updates, undefined, {
        "updates/CheckForUpdate": async (args) => {
          asked.push(args);
          return { type: "CompletedCheckForUpdate", status: "offline", version: "", notes: "" };
        },
      });
      await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
      window.dispatchEvent(new Event("offline"));
      window.dispatchEvent(new Event("online"));
      await vi.advanceTimersByTimeAsync(0);
      expect(asked).toEqual([{ manual: false, atStart: true }, { manual: false }]);
    });
  });
});
