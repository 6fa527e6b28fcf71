// The updates window's program: checks at once, downloads what is available,
// shows one line of status and the install button, answers repeated
// "Check for Updates" menu choices and closes on Escape.

import {
  PACKAGE_MANAGER,
  STATUS_TEXT,
  manualChecks,
  phaseNotices,
  progressNotices,
  progressPercent,
  progressText,
  type ProgressNotice,
  type UpdateFlowMsg,
} from "../bridge/updateBridge";
import { component, declare, h, keyboard, set, type Next, type Program } from "../runtime/index";
import { Progress } from "../widgets/progress";

export type PromptPhase = "checking" | "offline" | "current" | "downloading" | "ready" | "rejected" | "packageManager";

export interface PromptModel {
  readonly phase: PromptPhase;
  readonly version: string;
  readonly notes: string;
  readonly installing: boolean;
  /** How far the download of the offered version has come, while it downloads. */
  readonly progress: ProgressNotice | null;
}

export type PromptMsg =
  | UpdateFlowMsg
  | { readonly type: "RequestedManualCheck" }
  | { readonly type: "PressedEscape" };

export const CheckForUpdate = declare<{ manual: boolean }, PromptMsg>("updatePrompt/CheckForUpdate", { mode: "switch" });
export const DownloadUpdate = declare<void, PromptMsg>("updatePrompt/DownloadUpdate", { mode: "switch" });
export const InstallUpdate = declare<void, PromptMsg>("updatePrompt/InstallUpdate");
export const RestartApp = declare<void, PromptMsg>("updatePrompt/RestartApp");
export const CloseWindow = declare<void, PromptMsg>("updatePrompt/CloseWindow", { silent: true });

const PHASE_TEXT: Record<Exclude<PromptPhase, "ready">, string> = {
  checking: STATUS_TEXT.checking,
  offline: STATUS_TEXT.offline,
  current: STATUS_TEXT.current,
  downloading: STATUS_TEXT.downloading,
  rejected: STATUS_TEXT.rejected,
  packageManager: STATUS_TEXT.packageManager,
};

const cleared = (m: PromptModel, phase: PromptPhase): PromptModel => ({
  ...m,
  phase,
  version: "",
  notes: "",
  installing: false,
  progress: null,
});
const ready = (m: PromptModel, version: string, notes: string): PromptModel => ({
  ...m,
  phase: "ready",
  version,
  notes,
  installing: false,
  progress: null,
});
const check = (m: PromptModel): Next<PromptModel, PromptMsg> =>
  set<PromptModel, PromptMsg>(m).run(CheckForUpdate({ manual: true }));

type Update<K extends PromptMsg["type"]> = (
  model: PromptModel,
  msg: Extract<PromptMsg, { type: K }>,
) => Next<PromptModel, PromptMsg>;

const update: { [K in PromptMsg["type"]]: Update<K> } = {
  RequestedManualCheck: (m) =>
    m.phase === "current" || m.phase === "offline" || m.phase === "rejected" || m.phase === "packageManager"
      ? check(cleared(m, "checking"))
      : m,
  CompletedCheckForUpdate: (m, msg) => {
    if (m.phase === "ready") return m;
    // The system's package manager brings this copy's updates: tell the user, download nothing.
    if (msg.updatedBy === PACKAGE_MANAGER && (msg.status === "available" || msg.status === "ready")) {
      return { ...m, phase: "packageManager", version: msg.version, notes: msg.notes, installing: false };
    }
    switch (msg.status) {
      case "ready":
        return ready(m, msg.version, msg.notes);
      case "available":
        return set<PromptModel, PromptMsg>({
          ...m,
          phase: "downloading",
          version: msg.version,
          notes: msg.notes,
          progress: null,
        }).run(
          DownloadUpdate(),
        );
      case "upToDate":
        return cleared(m, "current");
      default:
        return cleared(m, "offline");
    }
  },
  CompletedDownloadUpdate: (m, msg) => {
    if (m.phase === "ready") return m;
    if (msg.status === "ready") return ready(m, msg.version, msg.notes);
    return cleared(m, msg.status === "offline" ? "offline" : "rejected");
  },
  HeardPhase: (m, msg) => {
    if (msg.phase === "ready") return ready(m, msg.version, msg.notes);
    if (msg.phase === "rejected" && m.phase === "downloading") return cleared(m, "rejected");
    return m;
  },
  HeardProgress: (m, msg) =>
    m.phase === "downloading" && msg.version === m.version
      ? { ...m, progress: { version: msg.version, received: msg.received, total: msg.total } }
      : m,
  PressedInstall: (m) =>
    m.phase === "ready" && !m.installing ? set<PromptModel, PromptMsg>({ ...m, installing: true }).run(InstallUpdate()) : m,
  CompletedInstallUpdate: (m, msg) => {
    if (msg.status === "installed") return set<PromptModel, PromptMsg>({ ...m, installing: false }).run(RestartApp());
    return cleared(m, msg.status === "offline" ? "offline" : "rejected");
  },
  CompletedRestartApp: (m) => m,
  FailedRestartApp: (m) => m,
  PressedEscape: (m) => set<PromptModel, PromptMsg>(m).run(CloseWindow()),
};

/** The download's bar with its percentage and size; indeterminate until the size is known. */
function downloadProgress(progress: ProgressNotice | null) {
  return h(
    "div",
    { class: "update-progress" },
    component("download", Progress, {
      value: progress === null ? null : progressPercent(progress),
      label: "Downloading the update",
      classes: { root: "update-progress-root", track: "update-progress-track", indicator: "update-progress-indicator" },
    }),
    progress !== null ? h("p", { class: "update-progress-text", attrs: { "aria-hidden": "true" } }, progressText(progress)) : null,
  );
}

export const UpdatePrompt: Program<void, PromptModel, PromptMsg> = {
  name: "UpdatePrompt",
  init: () => check({ phase: "checking", version: "", notes: "", installing: false, progress: null }),
  update,
  head: () => "Check for Updates",
  view: (m) =>
    h(
      "main",
      { class: "update-prompt", attrs: { "aria-label": "Check for Updates" } },
      m.phase === "ready"
        ? h(
            "button",
            { attrs: { type: "button", disabled: m.installing }, on: { click: () => ({ type: "PressedInstall" }) } },
            STATUS_TEXT.ready,
          )
        : h("p", { class: "update-copy" }, PHASE_TEXT[m.phase]),
      m.phase === "downloading" ? downloadProgress(m.progress) : null,
      m.notes !== "" ? h("p", { class: "update-notes" }, m.notes) : null,
    ),
  subscriptions: () => [
    keyboard<PromptMsg>([{ key: "Escape", msg: { type: "PressedEscape" } }]),
    manualChecks<PromptMsg>({ type: "RequestedManualCheck" }),
    phaseNotices<PromptMsg>((notice) => ({ type: "HeardPhase", ...notice })),
    progressNotices<PromptMsg>((notice) => ({ type: "HeardProgress", ...notice })),
  ],
};
