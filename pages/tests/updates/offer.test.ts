import { describe, expect, it } from "vitest";
import { offerUpdate, withoutOffer, type Offer, type OfferRules } from "../../bridge/offer";
import type { UpdateFlowMsg } from "../../bridge/updateBridge";
import { declareUpdateCommands } from "../../bridge/updateCommands";
import { outcomeOf } from "./outcome";

// Each ending is named after the outcome that leads to it, so a row shows which of the page's rules applied.
type Ending =
  | "settled"
  | "check:upToDate"
  | "check:offline"
  | "check:unavailable"
  | "download:rejected"
  | "download:offline"
  | "download:failed"
  | "install:rejected"
  | "install:offline"
  | "install:failed"
  | "rejectedNotice"
  | "managed"
  | "restarted";

/** A page's model: the offer and a field of the page's own, which no handler may lose. */
interface Model extends Offer<Ending> {
  readonly pageField: string;
}

const rules: OfferRules<Ending, UpdateFlowMsg> = {
  commands: declareUpdateCommands("test"),
  check: { upToDate: "check:upToDate", offline: "check:offline", unavailable: "check:unavailable" },
  download: { rejected: "download:rejected", offline: "download:offline", failed: "download:failed" },
  install: { rejected: "install:rejected", offline: "install:offline", failed: "install:failed" },
  rejectedNotice: { during: ["checking", "downloading"], to: "rejectedNotice" },
  packageManager: { to: "managed", keepsOffer: true },
  restarted: "restarted",
};
const handlers = offerUpdate<Ending, Model, UpdateFlowMsg>(rules);
const hidesManagedOffer = offerUpdate<Ending, Model, UpdateFlowMsg>({ ...rules, packageManager: { to: "managed", keepsOffer: false } });
const staysAfterRestart = offerUpdate<Ending, Model, UpdateFlowMsg>({ ...rules, restarted: null });
const onlyWhileDownloading = offerUpdate<Ending, Model, UpdateFlowMsg>({ ...rules, rejectedNotice: { during: ["downloading"], to: "rejectedNotice" } });

const m = (fields: Partial<Model> = {}): Model => ({
  phase: "settled",
  version: "",
  notes: "",
  installing: false,
  progress: null,
  pageField: "kept",
  ...fields,
});
const settled = m();
const checking = m({ phase: "checking" });
const downloading = m({ phase: "downloading", version: "0.3.0", notes: "n" });
const halfway = m({ ...downloading, progress: { version: "0.3.0", received: 1, total: 2 } });
const ready = m({ phase: "ready", version: "0.3.0", notes: "n" });
const installing = m({ ...ready, installing: true });
const ended = (phase: Ending) => m({ phase });
const BY_PACKAGE_MANAGER = { updatedBy: "packageManager" } as const;

type Row = [string, Model, UpdateFlowMsg, Model | "unchanged", unknown[][], typeof handlers?];

const rows: Row[] = [
  ["check: ready offers the install", checking, { type: "CompletedCheckForUpdate", status: "ready", version: "0.3.0", notes: "n" }, ready, []],
  ["check: available downloads", checking, { type: "CompletedCheckForUpdate", status: "available", version: "0.3.0", notes: "n" }, downloading, [["test/DownloadUpdate"]]],
  ["check: up to date", checking, { type: "CompletedCheckForUpdate", status: "upToDate", version: "", notes: "" }, ended("check:upToDate"), []],
  ["check: offline", checking, { type: "CompletedCheckForUpdate", status: "offline", version: "", notes: "" }, ended("check:offline"), []],
  ["check: unavailable", checking, { type: "CompletedCheckForUpdate", status: "unavailable", version: "", notes: "" }, ended("check:unavailable"), []],
  ["check: available to a package manager's copy, shown", checking, { type: "CompletedCheckForUpdate", status: "available", version: "0.3.0", notes: "n", ...BY_PACKAGE_MANAGER }, m({ phase: "managed", version: "0.3.0", notes: "n" }), []],
  ["check: ready to a package manager's copy, shown", checking, { type: "CompletedCheckForUpdate", status: "ready", version: "0.3.0", notes: "n", ...BY_PACKAGE_MANAGER }, m({ phase: "managed", version: "0.3.0", notes: "n" }), []],
  ["check: available to a package manager's copy, not shown", checking, { type: "CompletedCheckForUpdate", status: "available", version: "0.3.0", notes: "n", ...BY_PACKAGE_MANAGER }, ended("managed"), [], hidesManagedOffer],
  ["check: up to date names no updater but ends as up to date", checking, { type: "CompletedCheckForUpdate", status: "upToDate", version: "", notes: "", ...BY_PACKAGE_MANAGER }, ended("check:upToDate"), []],
  ["check: late result after ready", ready, { type: "CompletedCheckForUpdate", status: "upToDate", version: "", notes: "" }, "unchanged", []],
  ["check: late offer while installing", installing, { type: "CompletedCheckForUpdate", status: "available", version: "0.4.0", notes: "b" }, "unchanged", []],
  ["download: ready", downloading, { type: "CompletedDownloadUpdate", status: "ready", version: "0.3.1", notes: "x" }, m({ phase: "ready", version: "0.3.1", notes: "x" }), []],
  ["download: rejected", downloading, { type: "CompletedDownloadUpdate", status: "rejected", version: "", notes: "" }, ended("download:rejected"), []],
  ["download: offline drops the progress", halfway, { type: "CompletedDownloadUpdate", status: "offline", version: "", notes: "" }, ended("download:offline"), []],
  ["download: failed", downloading, { type: "CompletedDownloadUpdate", status: "failed", version: "", notes: "" }, ended("download:failed"), []],
  ["download: late result after ready", ready, { type: "CompletedDownloadUpdate", status: "failed", version: "", notes: "" }, "unchanged", []],
  ["phase ready while downloading", downloading, { type: "HeardPhase", phase: "ready", version: "0.3.0", notes: "n2" }, m({ phase: "ready", version: "0.3.0", notes: "n2" }), []],
  ["phase ready after progress drops it", halfway, { type: "HeardPhase", phase: "ready", version: "0.3.0", notes: "n" }, ready, []],
  ["phase ready after an offer ended", settled, { type: "HeardPhase", phase: "ready", version: "0.4.0", notes: "b" }, m({ phase: "ready", version: "0.4.0", notes: "b" }), []],
  ["phase ready while installing", installing, { type: "HeardPhase", phase: "ready", version: "0.4.0", notes: "b" }, m({ phase: "ready", version: "0.4.0", notes: "b" }), []],
  ["phase rejected while checking", checking, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, ended("rejectedNotice"), []],
  ["phase rejected while downloading", halfway, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, ended("rejectedNotice"), []],
  ["phase rejected while checking, not a phase it ends", checking, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, "unchanged", [], onlyWhileDownloading],
  ["phase rejected while ready", ready, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, "unchanged", []],
  ["other phase", downloading, { type: "HeardPhase", phase: "downloading", version: "", notes: "" }, "unchanged", []],
  ["progress while downloading", downloading, { type: "HeardProgress", version: "0.3.0", received: 1, total: 2 }, halfway, []],
  ["progress of unknown size", downloading, { type: "HeardProgress", version: "0.3.0", received: 1, total: null }, m({ ...downloading, progress: { version: "0.3.0", received: 1, total: null } }), []],
  ["progress of another version", downloading, { type: "HeardProgress", version: "0.2.9", received: 1, total: 2 }, "unchanged", []],
  ["progress while checking", checking, { type: "HeardProgress", version: "0.3.0", received: 1, total: null }, "unchanged", []],
  ["progress while ready", ready, { type: "HeardProgress", version: "0.3.0", received: 2, total: 2 }, "unchanged", []],
  ["progress after an offer ended", settled, { type: "HeardProgress", version: "0.3.0", received: 1, total: 2 }, "unchanged", []],
  ["install pressed while ready", ready, { type: "PressedInstall" }, installing, [["test/InstallUpdate"]]],
  ["install pressed again while installing", installing, { type: "PressedInstall" }, "unchanged", []],
  ["install pressed after an offer ended", settled, { type: "PressedInstall" }, "unchanged", []],
  ["installed restarts", installing, { type: "CompletedInstallUpdate", status: "installed" }, ready, [["test/RestartApp"]]],
  ["install rejected", installing, { type: "CompletedInstallUpdate", status: "rejected" }, ended("install:rejected"), []],
  ["install offline", installing, { type: "CompletedInstallUpdate", status: "offline" }, ended("install:offline"), []],
  ["install failed", installing, { type: "CompletedInstallUpdate", status: "failed" }, ended("install:failed"), []],
  ["restart completed", ready, { type: "CompletedRestartApp" }, ended("restarted"), []],
  ["restart completed, the page stays as it is", ready, { type: "CompletedRestartApp" }, "unchanged", [], staysAfterRestart],
  ["restart failed keeps the install button", ready, { type: "FailedRestartApp" }, "unchanged", []],
];

describe("update offer handlers", () => {
  it.each(rows)("%s", (_name, model, msg, expected, commands, table = handlers) => {
    const result = outcomeOf(table, model, msg);
    if (expected === "unchanged") expect(result.unchanged).toBe(true);
    else expect(result.model).toEqual(expected);
    expect(result.commands).toEqual(commands);
  });

  it("drops the whole offer but keeps the page's own fields", () => {
    expect(withoutOffer(m({ ...installing, progress: { version: "0.3.0", received: 2, total: 2 }, pageField: "mine" }), "settled")).toEqual(
      m({ pageField: "mine" }),
    );
  });
});
