// The updates window's program: checks at once, downloads what is available,
// shows one line of status and the install button, answers repeated
// "Check for Updates" menu choices and closes on Escape.

import {
  STATUS_TEXT,
  manualChecks,
  phaseNotices,
  progressNotices,
  progressPercent,
  progressText,
  type ProgressNotice,
  type UpdateFlowMsg,
} from "../bridge/updateBridge";
import { declareUpdateCommands } from "../bridge/updateCommands";
import { offerUpdate, withoutOffer, type Offer, type OfferPhase, type OfferRules } from "../bridge/offer";
import { component, declare, h, keyboard, set, type Next, type Program } from "../runtime/index";
import { Progress } from "../widgets/progress";

export type PromptPhase = OfferPhase | "offline" | "current" | "rejected" | "packageManager";

export type PromptModel = Offer<PromptPhase>;

export type PromptMsg =
  | UpdateFlowMsg
  | { readonly type: "RequestedManualCheck" }
  | { readonly type: "PressedEscape" };

export const { CheckForUpdate, DownloadUpdate, InstallUpdate, RestartApp } = declareUpdateCommands<PromptMsg>("updatePrompt");
export const CloseWindow = declare<void, PromptMsg>("updatePrompt/CloseWindow", { silent: true });

const PHASE_TEXT: Record<Exclude<PromptPhase, "ready">, string> = {
  checking: STATUS_TEXT.checking,
  offline: STATUS_TEXT.offline,
  current: STATUS_TEXT.current,
  downloading: STATUS_TEXT.downloading,
  rejected: STATUS_TEXT.rejected,
  packageManager: STATUS_TEXT.packageManager,
};

// The window says why an offer ended. A check that could not reach an answer reads as offline;
// a download or install that failed for any reason but the network reads as not installed.
// The package manager's offer stays on show (with its notes), since it is news to the user.
const rules: OfferRules<PromptPhase, PromptMsg> = {
  commands: { CheckForUpdate, DownloadUpdate, InstallUpdate, RestartApp },
  check: { upToDate: "current", offline: "offline", unavailable: "offline" },
  download: { rejected: "rejected", offline: "offline", failed: "rejected" },
  install: { rejected: "rejected", offline: "offline", failed: "rejected" },
  rejectedNotice: { during: ["downloading"], to: "rejected" },
  packageManager: { to: "packageManager", keepsOffer: true },
  restarted: null,
};

const check = (m: PromptModel): Next<PromptModel, PromptMsg> =>
  set<PromptModel, PromptMsg>(m).run(CheckForUpdate({ manual: true }));

type Update<K extends PromptMsg["type"]> = (
  model: PromptModel,
  msg: Extract<PromptMsg, { type: K }>,
) => Next<PromptModel, PromptMsg>;

const update: { [K in PromptMsg["type"]]: Update<K> } = {
  ...offerUpdate<PromptPhase, PromptModel, PromptMsg>(rules),
  RequestedManualCheck: (m) =>
    m.phase === "current" || m.phase === "offline" || m.phase === "rejected" || m.phase === "packageManager"
      ? check(withoutOffer(m, "checking"))
      : m,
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
