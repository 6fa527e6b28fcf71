// The update offer both update programs hold — the version on offer, its notes, how far its
// download has come, whether it is being installed — and what each outcome of the update flow
// does to it. The two pages differ only in where an offer ends (the status bar goes back to
// idle, the updates page says why), so a page hands its endings in as data and keeps its view
// and its own messages.

import { set, type Msg, type Next } from "../runtime/index";
import type { UpdateCommands } from "./updateCommands";
import {
  PACKAGE_MANAGER,
  type CheckStatus,
  type DownloadStatus,
  type InstallStatus,
  type ProgressNotice,
  type UpdateFlowMsg,
} from "./updateBridge";

/** The phases an offer passes through on every page; a page adds those an offer ends in. */
export type OfferPhase = "checking" | "downloading" | "ready";

export interface Offer<Ending extends string = string> {
  readonly phase: OfferPhase | Ending;
  readonly version: string;
  readonly notes: string;
  readonly installing: boolean;
  /** How far the download of the offered version has come, while it downloads. */
  readonly progress: ProgressNotice | null;
}

/** Where a page's offer ends, for each outcome that ends one, and the commands it issues. */
export interface OfferRules<Ending extends string, M extends Msg> {
  readonly commands: UpdateCommands<M>;
  /** A check that found nothing to download. */
  readonly check: Readonly<Record<Exclude<CheckStatus, "available" | "ready">, Ending>>;
  readonly download: Readonly<Record<Exclude<DownloadStatus, "ready">, Ending>>;
  readonly install: Readonly<Record<Exclude<InstallStatus, "installed">, Ending>>;
  /** A "rejected" phase notice ends the offer only in the phases listed. */
  readonly rejectedNotice: { readonly during: readonly OfferPhase[]; readonly to: Ending };
  /** An offer to a copy the system's package manager updates: nothing is downloaded; the page may go on showing it. */
  readonly packageManager: { readonly to: Ending; readonly keepsOffer: boolean };
  /** The restart request was accepted; null leaves the page as it is until it goes away. */
  readonly restarted: Ending | null;
}

/** The offer dropped: the page shows `phase` and nothing of what was offered. */
export function withoutOffer<M extends Offer>(m: M, phase: M["phase"]): M {
  return { ...m, phase, version: "", notes: "", installing: false, progress: null };
}

function readyToInstall<M extends Offer>(m: M, version: string, notes: string): M {
  return { ...m, phase: "ready", version, notes, installing: false, progress: null };
}

/** One handler per update-flow message, for a page whose model is an offer (plus its own fields). */
export type OfferHandlers<M extends Offer, Page extends Msg> = {
  readonly [K in UpdateFlowMsg["type"]]: (model: M, msg: Extract<UpdateFlowMsg, { type: K }>) => Next<M, Page>;
};

export function offerUpdate<Ending extends string, M extends Offer<Ending>, Page extends Msg>(
  rules: OfferRules<Ending, Page>,
): OfferHandlers<M, Page> {
  return {
    CompletedCheckForUpdate: (m, msg) => {
      // A result that comes in after the update got ready cannot take the install button away.
      if (m.phase === "ready") return m;
      if (msg.updatedBy === PACKAGE_MANAGER && (msg.status === "available" || msg.status === "ready")) {
        const { to, keepsOffer } = rules.packageManager;
        return keepsOffer ? { ...m, phase: to, version: msg.version, notes: msg.notes, installing: false } : withoutOffer(m, to);
      }
      switch (msg.status) {
        case "ready":
          return readyToInstall(m, msg.version, msg.notes);
        case "available":
          return set<M, Page>({ ...m, phase: "downloading", version: msg.version, notes: msg.notes, progress: null }).run(
            rules.commands.DownloadUpdate(),
          );
        default:
          return withoutOffer(m, rules.check[msg.status]);
      }
    },
    CompletedDownloadUpdate: (m, msg) => {
      if (m.phase === "ready") return m;
      return msg.status === "ready" ? readyToInstall(m, msg.version, msg.notes) : withoutOffer(m, rules.download[msg.status]);
    },
    HeardPhase: (m, msg) => {
      if (msg.phase === "ready") return readyToInstall(m, msg.version, msg.notes);
      const { during, to } = rules.rejectedNotice;
      if (msg.phase === "rejected" && (during as readonly string[]).includes(m.phase)) return withoutOffer(m, to);
      return m;
    },
    HeardProgress: (m, msg) =>
      m.phase === "downloading" && msg.version === m.version
        ? { ...m, progress: { version: msg.version, received: msg.received, total: msg.total } }
        : m,
    PressedInstall: (m) =>
      m.phase === "ready" && !m.installing ? set<M, Page>({ ...m, installing: true }).run(rules.commands.InstallUpdate()) : m,
    CompletedInstallUpdate: (m, msg) =>
      msg.status === "installed"
        ? set<M, Page>({ ...m, installing: false }).run(rules.commands.RestartApp())
        : withoutOffer(m, rules.install[msg.status]),
    CompletedRestartApp: (m) => (rules.restarted === null ? m : withoutOffer(m, rules.restarted)),
    FailedRestartApp: (m) => m,
  };
}
