// The updates window's program: checks at once, downloads what is available,
// shows one line of status and the install button, answers repeated
// "Check for Updates" menu choices and closes on Escape.

import {
  PACKAGE_MANAGER,
  STATUS_TEXT,
  manualChecks,
  phaseNotices,
  type UpdateFlowMsg,
} from "../bridge/updateBridge";
import { declare, h, keyboard, set, type Next, type Program } from "../runtime/index";

export type PromptPhase = "checking" | "offline" | "current" | "downloading" | "ready" | "rejected" | "packageManager";

export interface PromptModel {
  readonly phase: PromptPhase;
  readonly version: string;
  readonly notes: string;
  readonly installing: boolean;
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

const cleared = (m: PromptModel, phase: PromptPhase): PromptModel => ({ ...m, phase, version: "", notes: "", installing: false });
const ready = (m: PromptModel, version: string, notes: string): PromptModel => ({
  ...m,
  phase: "ready",
  version,
  notes,
  installing: false,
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
        return set<PromptModel, PromptMsg>({ ...m, phase: "downloading", version: msg.version, notes: msg.notes }).run(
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

export const UpdatePrompt: Program<void, PromptModel, PromptMsg> = {
  name: "UpdatePrompt",
  init: () => check({ phase: "checking", version: "", notes: "", installing: false }),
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
      m.notes !== "" ? h("p", { class: "update-notes" }, m.notes) : null,
    ),
  subscriptions: () => [
    keyboard<PromptMsg>([{ key: "Escape", msg: { type: "PressedEscape" } }]),
    manualChecks<PromptMsg>({ type: "RequestedManualCheck" }),
    phaseNotices<PromptMsg>((notice) => ({ type: "HeardPhase", ...notice })),
  ],
};
