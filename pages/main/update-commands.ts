// Implementations of the background update indicator's commands.
import type { UpdateBridge } from "../bridge/updateBridge";
import type { CommandImplementations } from "../runtime/index";

export function updateCommands(bridge: UpdateBridge): CommandImplementations {
  void bridge;
  return {};
}
