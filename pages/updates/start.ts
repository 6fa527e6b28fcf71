import { updateBridge, updateEventsRelay } from "../bridge/updateBridge";
import { updateCommandSet } from "../bridge/updateCommands";
import { startPage } from "../runtime/index";
import { closeWindowCommand } from "../shell/window";
import { UpdatePrompt } from "./update-prompt";

startPage({
  program: UpdatePrompt,
  setup: (events) => ({
    commands: {
      ...updateCommandSet("updatePrompt", updateBridge()),
      "updatePrompt/CloseWindow": closeWindowCommand(),
    },
    relays: [updateEventsRelay(events)],
  }),
});
