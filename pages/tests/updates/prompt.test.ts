import { describe, expect, it } from "vitest";
import { UpdatePrompt, type PromptModel, type PromptMsg } from "../../updates/update-prompt";
import { mountProgram } from "../runtime/harness";
import { outcome } from "./outcome";

const m = (fields: Partial<PromptModel> = {}): PromptModel => ({
  phase: "checking",
  version: "",
  notes: "",
  installing: false,
  progress: null,
  ...fields,
});
const checking = m();
const current = m({ phase: "current" });
const offline = m({ phase: "offline" });
const rejected = m({ phase: "rejected" });
const downloading = m({ phase: "downloading", version: "0.3.0", notes: "n" });
const ready = m({ phase: "ready", version: "0.3.0", notes: "n" });
const installing = m({ ...ready, installing: true });
const packageManager = m({ phase: "packageManager", version: "0.3.0", notes: "n" });
const BY_PACKAGE_MANAGER = { updatedBy: "packageManager" } as const;
const CHECK = ["updatePrompt/CheckForUpdate", { manual: true }];

type Row = [string, PromptModel, PromptMsg, PromptModel | "unchanged", unknown[][]];

// The page's own messages, where each outcome leaves its offer, and its command names; what
// every offer does is tested once in offer.test.ts.
const rows: Row[] = [
  ["manual check from current", current, { type: "RequestedManualCheck" }, checking, [CHECK]],
  ["manual check from offline", offline, { type: "RequestedManualCheck" }, checking, [CHECK]],
  ["manual check from rejected", rejected, { type: "RequestedManualCheck" }, checking, [CHECK]],
  ["manual check while checking", checking, { type: "RequestedManualCheck" }, "unchanged", []],
  ["manual check while downloading", downloading, { type: "RequestedManualCheck" }, "unchanged", []],
  ["manual check while ready", ready, { type: "RequestedManualCheck" }, "unchanged", []],
  ["check: available downloads", checking, { type: "CompletedCheckForUpdate", status: "available", version: "0.3.0", notes: "n" }, downloading, [["updatePrompt/DownloadUpdate"]]],
  ["check: up to date", checking, { type: "CompletedCheckForUpdate", status: "upToDate", version: "", notes: "" }, current, []],
  ["check: offline", checking, { type: "CompletedCheckForUpdate", status: "offline", version: "", notes: "" }, offline, []],
  ["check: unavailable", checking, { type: "CompletedCheckForUpdate", status: "unavailable", version: "", notes: "" }, offline, []],
  ["check: available to a package manager's copy", checking, { type: "CompletedCheckForUpdate", status: "available", version: "0.3.0", notes: "n", ...BY_PACKAGE_MANAGER }, packageManager, []],
  ["check: ready to a package manager's copy", checking, { type: "CompletedCheckForUpdate", status: "ready", version: "0.3.0", notes: "n", ...BY_PACKAGE_MANAGER }, packageManager, []],
  ["manual check from the package manager's offer", packageManager, { type: "RequestedManualCheck" }, checking, [CHECK]],
  ["download: offline", downloading, { type: "CompletedDownloadUpdate", status: "offline", version: "", notes: "" }, offline, []],
  ["download: rejected", downloading, { type: "CompletedDownloadUpdate", status: "rejected", version: "", notes: "" }, rejected, []],
  ["download: failed", downloading, { type: "CompletedDownloadUpdate", status: "failed", version: "", notes: "" }, rejected, []],
  ["phase rejected while downloading", downloading, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, rejected, []],
  ["phase rejected while checking", checking, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, "unchanged", []],
  ["phase rejected while ready", ready, { type: "HeardPhase", phase: "rejected", version: "", notes: "" }, "unchanged", []],
  ["install pressed while ready", ready, { type: "PressedInstall" }, installing, [["updatePrompt/InstallUpdate"]]],
  ["installed restarts", installing, { type: "CompletedInstallUpdate", status: "installed" }, ready, [["updatePrompt/RestartApp"]]],
  ["install offline", installing, { type: "CompletedInstallUpdate", status: "offline" }, offline, []],
  ["install rejected", installing, { type: "CompletedInstallUpdate", status: "rejected" }, rejected, []],
  ["install failed", installing, { type: "CompletedInstallUpdate", status: "failed" }, rejected, []],
  ["restart completed", ready, { type: "CompletedRestartApp" }, "unchanged", []],
  ["escape closes", current, { type: "PressedEscape" }, current, [["updatePrompt/CloseWindow"]]],
];

describe("updates page program", () => {
  it("starts checking with a manual check", () => {
    const init = UpdatePrompt.init(undefined) as unknown as { model: PromptModel; commands: { name: string; args: unknown }[] };
    expect(init.model).toEqual(checking);
    expect(init.commands.map((c) => [c.name, c.args])).toEqual([CHECK]);
  });

  it.each(rows)("%s", (_name, model, msg, expected, commands) => {
    const result = outcome(UpdatePrompt, model, msg);
    if (expected === "unchanged") expect(result.unchanged).toBe(true);
    else expect(result.model).toEqual(expected);
    expect(result.commands).toEqual(commands);
  });

  it.each([
    [checking, "Checking for updates…"],
    [offline, "You may be offline or the server is temporarily unavailable. Check again later."],
    [current, "You are up to date."],
    [downloading, "A new version is available and is being downloaded."],
    [rejected, "This update was not installed."],
    [packageManager, "A new version is available. This copy of Quorvel is updated by your system's package manager."],
  ])("shows the phase text of %o", (model, text) => {
    const { container } = mountProgram({ ...UpdatePrompt, init: () => model }, undefined);
    expect(container.querySelector("p.update-copy")!.textContent).toBe(text);
    expect(container.querySelector("button")).toBeNull();
    expect(container.querySelector("p.update-notes")?.textContent).toBe(model.notes || undefined);
  });

  it("shows the install button while ready, disabled while installing, and the notes with their line breaks", () => {
    const { container, runtime, root } = mountProgram(
      { ...UpdatePrompt, init: () => ({ ...ready, notes: "line 1\nline 2" }) },
      undefined,
      { "updatePrompt/InstallUpdate": () => new Promise(() => {}) },
    );
    const button = container.querySelector("button")!;
    expect(button.textContent).toBe("Update is ready to be installed");
    expect(button.getAttribute("type")).toBe("button");
    expect(container.querySelector("p.update-copy")).toBeNull();
    expect(container.querySelector("p.update-notes")!.textContent).toBe("line 1\nline 2");
    button.click();
    expect(button.hasAttribute("disabled")).toBe(true);
    runtime.dispatch(root, { type: "PressedInstall" });
    expect((runtime.rootModel() as PromptModel).installing).toBe(true);
  });
});
