// The background update indicator in the status bar: checks on its own 5 s after
// it appears and every 24 h, and when the computer comes back online; downloads
// an available update; offers the ready one with a single install button.

import {
  PACKAGE_MANAGER,
  STATUS_TEXT,
  phaseNotices,
  progressNotices,
  progressPercent,
  progressText,
  type ProgressNotice,
  type UpdateFlowMsg,
} from "../bridge/updateBridge";
import { component, connectivity, declare, h, set, timer, type Next, type Program } from "../runtime/index";
import { Progress } from "../widgets/progress";

export type IndicatorPhase = "idle" | "checking" | "downloading" | "ready";

export interface UpdatesModel {
  readonly online: boolean;
  readonly phase: IndicatorPhase;
  readonly version: string;
  readonly notes: string;
  readonly installing: boolean;
  /** How far the download of the offered version has come, while it downloads. */
  readonly progress: ProgressNotice | null;
}

export type UpdatesMsg =
  | UpdateFlowMsg
  | { readonly type: "ElapsedAutomaticCheck" }
  | { readonly type: "ChangedConnectivity"; readonly online: boolean };

export const CheckForUpdate = declare<{ manual: boolean }, UpdatesMsg>("updates/CheckForUpdate", { mode: "switch" });
export const DownloadUpdate = declare<void, UpdatesMsg>("updates/DownloadUpdate", { mode: "switch" });
export const InstallUpdate = declare<void, UpdatesMsg>("updates/InstallUpdate");
export const RestartApp = declare<void, UpdatesMsg>("updates/RestartApp");

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 86_400_000;

export const initialUpdates: UpdatesModel = {
  online: true,
  phase: "idle",
  version: "",
  notes: "",
  installing: false,
  progress: null,
};

const reset = (m: UpdatesModel): UpdatesModel => ({
  ...m,
  phase: "idle",
  version: "",
  notes: "",
  installing: false,
  progress: null,
});
const ready = (m: UpdatesModel, version: string, notes: string): UpdatesModel => ({
  ...m,
  phase: "ready",
  version,
  notes,
  installing: false,
  progress: null,
});
const canCheck = (m: UpdatesModel) => m.phase === "idle" && !m.installing;
const startCheck = (m: UpdatesModel): Next<UpdatesModel, UpdatesMsg> =>
  set<UpdatesModel, UpdatesMsg>({ ...m, phase: "checking" }).run(CheckForUpdate({ manual: false }));

type Update<K extends UpdatesMsg["type"]> = (
  model: UpdatesModel,
  msg: Extract<UpdatesMsg, { type: K }>,
) => Next<UpdatesModel, UpdatesMsg>;

const update: { [K in UpdatesMsg["type"]]: Update<K> } = {
  ElapsedAutomaticCheck: (m) => (canCheck(m) ? startCheck(m) : m),
  ChangedConnectivity: (m, { online }) => {
    const next = m.online === online ? m : { ...m, online };
    return !m.online && online && canCheck(m) ? startCheck(next) : next;
  },
  CompletedCheckForUpdate: (m, msg) => {
    if (m.phase === "ready") return m;
    // The system's package manager brings this copy's updates; the updates window says so.
    if (msg.updatedBy === PACKAGE_MANAGER) return reset(m);
    if (msg.status === "ready") return ready(m, msg.version, msg.notes);
    if (msg.status === "available") {
      return set<UpdatesModel, UpdatesMsg>({
        ...m,
        phase: "downloading",
        version: msg.version,
        notes: msg.notes,
        progress: null,
      }).run(
        DownloadUpdate(),
      );
    }
    return reset(m);
  },
  CompletedDownloadUpdate: (m, msg) => {
    if (m.phase === "ready") return m;
    return msg.status === "ready" ? ready(m, msg.version, msg.notes) : reset(m);
  },
  HeardPhase: (m, msg) => {
    if (msg.phase === "ready") return ready(m, msg.version, msg.notes);
    if (msg.phase === "rejected" && (m.phase === "checking" || m.phase === "downloading")) return reset(m);
    return m;
  },
  HeardProgress: (m, msg) =>
    m.phase === "downloading" && msg.version === m.version
      ? { ...m, progress: { version: msg.version, received: msg.received, total: msg.total } }
      : m,
  PressedInstall: (m) =>
    m.phase === "ready" && !m.installing
      ? set<UpdatesModel, UpdatesMsg>({ ...m, installing: true }).run(InstallUpdate())
      : m,
  CompletedInstallUpdate: (m, msg) =>
    msg.status === "installed" ? set<UpdatesModel, UpdatesMsg>({ ...m, installing: false }).run(RestartApp()) : reset(m),
  CompletedRestartApp: (m) => reset(m),
  FailedRestartApp: (m) => m,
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
  subscriptions: () => [
    timer<UpdatesMsg>("automatic-checks", FIRST_CHECK_MS, CHECK_EVERY_MS, { type: "ElapsedAutomaticCheck" }),
    phaseNotices<UpdatesMsg>((notice) => ({ type: "HeardPhase", ...notice })),
    progressNotices<UpdatesMsg>((notice) => ({ type: "HeardProgress", ...notice })),
    connectivity<UpdatesMsg>((online) => ({ type: "ChangedConnectivity", online })),
  ],
};
