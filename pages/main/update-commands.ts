// Implementations of the background update indicator's commands over the update bridge.
import type { UpdateBridge } from "../bridge/updateBridge";
import type { CommandImplementations } from "../runtime/index";
import { updateCommandSet } from "../bridge/updateCommands";

export function updateCommands(bridge: UpdateBridge): CommandImplementations {
  return updateCommandSet("updates", bridge);
}
