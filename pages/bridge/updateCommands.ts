// The update commands both pages declare (scope "updates" on the main page,
// "updatePrompt" on the updates page), implemented over the update bridge.
// Each maps the bridge's result to its result message; none can fail.

import { declare, type Command, type CommandImplementations, type Msg } from "../runtime/index";
import type { UpdateBridge } from "./updateBridge";

/** What a check asks for: `atStart` marks the background indicator's first check of a run. */
export interface CheckArgs {
  readonly manual: boolean;
  readonly atStart?: boolean;
}

/** The four update commands of one scope, as a page issues them. */
export interface UpdateCommands<M extends Msg> {
  readonly CheckForUpdate: (args: CheckArgs) => Command<M>;
  readonly DownloadUpdate: () => Command<M>;
  readonly InstallUpdate: () => Command<M>;
  readonly RestartApp: () => Command<M>;
}

/** Declares the commands that `updateCommandSet` implements under the same scope. */
export function declareUpdateCommands<M extends Msg>(scope: string): UpdateCommands<M> {
  return {
    CheckForUpdate: declare<CheckArgs, M>(`${scope}/CheckForUpdate`, { mode: "switch" }),
    DownloadUpdate: declare<void, M>(`${scope}/DownloadUpdate`, { mode: "switch" }),
    InstallUpdate: declare<void, M>(`${scope}/InstallUpdate`),
    RestartApp: declare<void, M>(`${scope}/RestartApp`),
  };
}

export function updateCommandSet(scope: string, bridge: UpdateBridge): CommandImplementations {
  return {
    [`${scope}/CheckForUpdate`]: async (args: CheckArgs) => {
      const result = await bridge.check(args.manual, args.atStart === true);
      const carries = result.status === "available" || result.status === "ready";
      return {
        type: "CompletedCheckForUpdate",
        status: result.status,
        version: carries ? result.version : "",
        notes: carries ? result.notes : "",
        ...(carries && result.updatedBy ? { updatedBy: result.updatedBy } : {}),
      };
    },
    [`${scope}/DownloadUpdate`]: async () => {
      const result = await bridge.download();
      const carries = result.status === "ready";
      return {
        type: "CompletedDownloadUpdate",
        status: result.status,
        version: carries ? result.version : "",
        notes: carries ? result.notes : "",
      };
    },
    [`${scope}/InstallUpdate`]: async () => ({ type: "CompletedInstallUpdate", status: (await bridge.install()).status }),
    [`${scope}/RestartApp`]: async () => ({ type: (await bridge.restart()) ? "CompletedRestartApp" : "FailedRestartApp" }),
  };
}
