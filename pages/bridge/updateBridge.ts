// The update bridge: the page service `app/UpdateBridge` over the native update
// commands, with every failure turned into a fixed result, the relay of the two
// native update events, and the messages and status texts both pages share.

import { invoke, nativeBridge, relay, relayed, type Msg, type Relay, type Sub } from "../runtime/index";

export type CheckStatus = "upToDate" | "available" | "ready" | "offline" | "unavailable";
export type DownloadStatus = "ready" | "rejected" | "offline" | "failed";
export type InstallStatus = "installed" | "rejected" | "offline" | "failed";

/** Marks an offer to a copy that the system's package manager updates, not the program itself. */
export const PACKAGE_MANAGER = "packageManager";
export type UpdatedBy = typeof PACKAGE_MANAGER;

export type CheckResult =
  | { readonly status: "upToDate" | "offline" | "unavailable" }
  | {
      readonly status: "available" | "ready";
      readonly version: string;
      readonly notes: string;
      readonly updatedBy?: UpdatedBy;
    };
export type DownloadResult =
  | { readonly status: "rejected" | "offline" | "failed" }
  | { readonly status: "ready"; readonly version: string; readonly notes: string };
export type InstallResult = { readonly status: InstallStatus };

export interface PhaseNotice {
  readonly phase: string;
  readonly version: string;
  readonly notes: string;
}

/** How far a package download has come: bytes so far and the whole size, null when unknown. */
export interface ProgressNotice {
  readonly version: string;
  readonly received: number;
  readonly total: number | null;
}

/** The messages of the update flow that the indicator and the updates page both handle. */
export type UpdateFlowMsg =
  | {
      readonly type: "CompletedCheckForUpdate";
      readonly status: CheckStatus;
      readonly version: string;
      readonly notes: string;
      readonly updatedBy?: UpdatedBy;
    }
  | { readonly type: "CompletedDownloadUpdate"; readonly status: DownloadStatus; readonly version: string; readonly notes: string }
  | { readonly type: "HeardPhase"; readonly phase: string; readonly version: string; readonly notes: string }
  | { readonly type: "HeardProgress"; readonly version: string; readonly received: number; readonly total: number | null }
  | { readonly type: "PressedInstall" }
  | { readonly type: "CompletedInstallUpdate"; readonly status: InstallStatus }
  | { readonly type: "CompletedRestartApp" }
  | { readonly type: "FailedRestartApp" };

export const STATUS_TEXT = {
  checking: "Checking for updates…",
  offline: "You may be offline or the server is temporarily unavailable. Check again later.",
  current: "You are up to date.",
  downloading: "A new version is available and is being downloaded.",
  ready: "Update is ready to be installed",
  rejected: "This update was not installed.",
  packageManager: "A new version is available. This copy of Quorvel is updated by your system's package manager.",
} as const;

/** For each accepted status, the string fields its result must carry. */
type Schema = Readonly<Record<string, readonly string[]>>;

const CHECK: Schema = { upToDate: [], available: ["version", "notes"], ready: ["version", "notes"], offline: [], unavailable: [] };
const DOWNLOAD: Schema = { ready: ["version", "notes"], rejected: [], offline: [], failed: [] };
const INSTALL: Schema = { installed: [], rejected: [], offline: [], failed: [] };

function decode<T>(schema: Schema, value: unknown): T | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const status = record.status;
  if (typeof status !== "string" || !Object.hasOwn(schema, status)) return null;
  const result: Record<string, string> = { status };
  for (const field of schema[status]!) {
    const fieldValue = record[field];
    if (typeof fieldValue !== "string") return null;
    result[field] = fieldValue;
  }
  return result as T;
}

export function decodeCheck(value: unknown): CheckResult | null {
  const result = decode<CheckResult>(CHECK, value);
  if (result === null || (result.status !== "available" && result.status !== "ready")) return result;
  // Any other value leaves the offer to the program, whose native side refuses a download it may not make.
  return (value as Record<string, unknown>).updatedBy === PACKAGE_MANAGER ? { ...result, updatedBy: PACKAGE_MANAGER } : result;
}
export const decodeDownload = (value: unknown) => decode<DownloadResult>(DOWNLOAD, value);
export const decodeInstall = (value: unknown) => decode<InstallResult>(INSTALL, value);

/** The phase notice of an "update-phase" payload: each field kept only when it is a string. */
export function normalisePhase(payload: unknown): PhaseNotice {
  const record = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
  const field = (name: string) => (typeof record[name] === "string" ? (record[name] as string) : "");
  return { phase: field("phase"), version: field("version"), notes: field("notes") };
}

const isCount = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

/**
 * The notice of an "update-progress" payload, or null when it is not one: a string version, a
 * whole non-negative number of bytes received and a total that is such a number (not below what
 * was received) or null.
 */
export function decodeProgress(payload: unknown): ProgressNotice | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const record = payload as Record<string, unknown>;
  const { version, received, total } = record;
  if (typeof version !== "string" || !isCount(received)) return null;
  if (total === null) return { version, received, total: null };
  if (!isCount(total) || total < received) return null;
  return { version, received, total };
}

/** Percentage done, 0 to 100 (whole), or null when the total is unknown. */
export function progressPercent(notice: ProgressNotice): number | null {
  if (notice.total === null) return null;
  if (notice.total === 0) return 100;
  return Math.floor((notice.received * 100) / notice.total);
}

const megabytes = (bytes: number) => Math.round(bytes / 1_000_000);

/** "38 % — 114 of 300 MB"; "114 MB" when the total is unknown. */
export function progressText(notice: ProgressNotice): string {
  const percent = progressPercent(notice);
  if (percent === null || notice.total === null) return `${megabytes(notice.received)} MB`;
  return `${percent} % \u2014 ${megabytes(notice.received)} of ${megabytes(notice.total)} MB`;
}

export interface UpdateBridge {
  /** `atStart`: the first automatic check of a run, which the native side may answer from what it kept. */
  check(manual: boolean, atStart?: boolean): Promise<CheckResult>;
  download(): Promise<DownloadResult>;
  install(): Promise<InstallResult>;
  /** True when the shell accepted the restart request. */
  restart(): Promise<boolean>;
}

async function run<T>(call: () => Promise<unknown>, decodeResult: (value: unknown) => T | null, fallback: T): Promise<T> {
  try {
    return decodeResult(await call()) ?? fallback;
  } catch {
    return fallback;
  }
}

export function updateBridge(win: Window = window): UpdateBridge {
  return {
    check: (manual, atStart = false) =>
      run(
        () => invoke("check_for_update", atStart && !manual ? { manual, atStart } : { manual }, win),
        decodeCheck,
        { status: "unavailable" } as CheckResult,
      ),
    download: () => run(() => invoke("download_update", {}, win), decodeDownload, { status: "failed" } as DownloadResult),
    install: () => run(() => invoke("install_update", {}, win), decodeInstall, { status: "failed" } as InstallResult),
    restart: async () => {
      try {
        await nativeBridge(win).restart();
        return true;
      } catch {
        return false;
      }
    },
  };
}

/**
 * Relays "update-phase" (normalised), then "update-manual-check" and then "update-progress"
 * (decoded; a payload that is not a progress notice is relayed as null) onto the page's private
 * target.
 */
export function updateEventsRelay(target: EventTarget, win: Window = window): Relay {
  const phase = relay("update-phase", target, normalisePhase, win);
  let manual: Relay | null = null;
  let progress: Relay | null = null;
  let released = false;
  const ready = phase.ready
    .then(() => {
      if (released) return false;
      manual = relay("update-manual-check", target, () => null, win);
      return manual.ready;
    })
    .then(async (manualReady) => {
      if (released) return false;
      progress = relay("update-progress", target, decodeProgress, win);
      await progress.ready;
      return manualReady;
    });
  return {
    ready,
    release() {
      released = true;
      phase.release();
      manual?.release();
      progress?.release();
    },
  };
}

/** Named stream `update-progress`: every relayed progress notice that decoded. */
export function progressNotices<M extends Msg>(toMsg: (notice: ProgressNotice) => M): Sub<M> {
  return relayed<M>("update-progress", (event) => {
    const notice = decodeProgress((event as CustomEvent).detail);
    return notice === null ? null : toMsg(notice);
  });
}

/** Named stream `update-phase`: every relayed phase notice, normalised again when read. */
export function phaseNotices<M extends Msg>(toMsg: (notice: PhaseNotice) => M): Sub<M> {
  return relayed<M>("update-phase", (event) => toMsg(normalisePhase((event as CustomEvent).detail)));
}

/** Named stream `update-manual-check`: one message per relayed manual-check notice. */
export function manualChecks<M extends Msg>(msg: M): Sub<M> {
  return relayed<M>("update-manual-check", () => msg);
}
