// The background update indicator in the status bar: checks on its own 5 s after
// it appears (a check at start, which the native side may answer from the
// manifest it kept), then once at a moment drawn per page within the following
// 12 h, then every 12 h plus an offset of up to 1 h drawn once per page, and when
// the computer comes back online; never while one of its own commands runs (the
// native side queues commands of other windows); downloads an available update;
// offers the ready one with a single install button.

import {
  STATUS_TEXT,
  phaseNotices,
  progressNotices,
  progressPercent,
  progressText,
  type ProgressNotice,
  type UpdateFlowMsg,
} from "../bridge/updateBridge";
import { declareUpdateCommands } from "../bridge/updateCommands";
import { offerUpdate, type Offer, type OfferPhase, type OfferRules } from "../bridge/offer";
import { component, connectivity, h, set, timer, type Next, type Program } from "../runtime/index";
import { Progress } from "../widgets/progress";

export type IndicatorPhase = OfferPhase | "idle";

export interface UpdatesModel extends Offer<IndicatorPhase> {
  readonly online: boolean;
  /** The check at start has come due; from then on the spread schedule runs. */
  readonly checkedAtStart: boolean;
}

export type UpdatesMsg =
  | UpdateFlowMsg
  | { readonly type: "ElapsedFirstCheck" }
  | { readonly type: "ElapsedAutomaticCheck" }
  | { readonly type: "ChangedConnectivity"; readonly online: boolean };

export const { CheckForUpdate, DownloadUpdate, InstallUpdate, RestartApp } = declareUpdateCommands<UpdatesMsg>("updates");

export const FIRST_CHECK_MS = 5_000;
export const RECHECK_MS = 43_200_000;
export const MAX_RECHECK_OFFSET_MS = 3_600_000;
// Copies that all start in the same minute must not all ask the server in that minute: the check
// at start is answered from the kept manifest while the server confirmed it recently, and the
// first check that asks comes at a moment spread evenly over the next period.
export const SECOND_CHECK_MS = Math.floor(Math.random() * RECHECK_MS);
// Copies that started in the same minute drift apart instead of asking the server together twice
// a day for as long as they run.
export const CHECK_EVERY_MS = RECHECK_MS + Math.floor(Math.random() * MAX_RECHECK_OFFSET_MS);

export const initialUpdates: UpdatesModel = {
  online: true,
  checkedAtStart: false,
  phase: "idle",
  version: "",
  notes: "",
  installing: false,
  progress: null,
};

// Whatever ends an offer, the indicator goes back to idle and shows nothing: the updates window
// is where the user learns why, including that the system's package manager brings this copy's
// updates.
const rules: OfferRules<IndicatorPhase, UpdatesMsg> = {
  commands: { CheckForUpdate, DownloadUpdate, InstallUpdate, RestartApp },
  check: { upToDate: "idle", offline: "idle", unavailable: "idle" },
  download: { rejected: "idle", offline: "idle", failed: "idle" },
  install: { rejected: "idle", offline: "idle", failed: "idle" },
  rejectedNotice: { during: ["checking", "downloading"], to: "idle" },
  packageManager: { to: "idle", keepsOffer: false },
  restarted: "idle",
};

const canCheck = (m: UpdatesModel) => m.phase === "idle" && !m.installing;
const startCheck = (m: UpdatesModel, atStart = false): Next<UpdatesModel, UpdatesMsg> =>
  set<UpdatesModel, UpdatesMsg>({ ...m, phase: "checking" }).run(
    CheckForUpdate(atStart ? { manual: false, atStart: true } : { manual: false }),
  );

type Update<K extends UpdatesMsg["type"]> = (
  model: UpdatesModel,
  msg: Extract<UpdatesMsg, { type: K }>,
) => Next<UpdatesModel, UpdatesMsg>;

const update: { [K in UpdatesMsg["type"]]: Update<K> } = {
  ...offerUpdate<IndicatorPhase, UpdatesModel, UpdatesMsg>(rules),
  ElapsedFirstCheck: (m) => {
    const next = { ...m, checkedAtStart: true };
    return canCheck(m) ? startCheck(next, true) : next;
  },
  ElapsedAutomaticCheck: (m) => (canCheck(m) ? startCheck(m) : m),
  ChangedConnectivity: (m, { online }) => {
    const next = m.online === online ? m : { ...m, online };
    return !m.online && online && canCheck(m) ? startCheck(next) : next;
  },
};

/** A small bar while the update downloads; its tooltip says how far it has come. */
function downloadIndicator(progress: ProgressNotice) {
  const text = progressText(progress);
  return h(
    "span",
    { class: "status-download", attrs: { title: text, "data-slot": "download" } },
    component("download", Progress, {
      value: progressPercent(progress),
      label: `Downloading the update: ${text}`,
      classes: { root: "status-progress-root", track: "status-progress", indicator: "status-progress-indicator" },
    }),
  );
}

export const Updates: Program<void, UpdatesModel, UpdatesMsg> = {
  name: "Updates",
  init: () => initialUpdates,
  update,
  view: (m) =>
    h(
      "span",
      { class: "status-updates" },
      m.phase === "ready"
        ? h(
            "button",
            {
              class: "status-ready",
              attrs: { type: "button", disabled: m.installing },
              on: { click: () => ({ type: "PressedInstall" }) },
            },
            STATUS_TEXT.ready,
          )
        : m.phase === "downloading" && m.progress !== null
          ? downloadIndicator(m.progress)
          : null,
    ),
  subscriptions: (m) => [
    m.checkedAtStart
      ? timer<UpdatesMsg>("automatic-checks", SECOND_CHECK_MS, CHECK_EVERY_MS, { type: "ElapsedAutomaticCheck" })
      : timer<UpdatesMsg>("first-check", FIRST_CHECK_MS, RECHECK_MS, { type: "ElapsedFirstCheck" }),
    phaseNotices<UpdatesMsg>((notice) => ({ type: "HeardPhase", ...notice })),
    progressNotices<UpdatesMsg>((notice) => ({ type: "HeardProgress", ...notice })),
    connectivity<UpdatesMsg>((online) => ({ type: "ChangedConnectivity", online })),
  ],
};
