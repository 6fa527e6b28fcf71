import { updateBridge, updateEventsRelay } from "../bridge/updateBridge";
import { h, startPage, type Program } from "../runtime/index";
import { closeWindowCommand } from "../shell/window";

// Placeholder until the updates page program lands.
const UpdatePrompt: Program<void, Record<string, never>, never> = {
  name: "UpdatePrompt",
  init: () => ({}),
  update: {},
  head: () => "Check for Updates",
  view: () => h("main", { class: "update-prompt", attrs: { "aria-label": "Check for Updates" } }),
};

void updateBridge;
startPage({
  program: UpdatePrompt,
  setup: (events) => ({
    commands: { "updatePrompt/CloseWindow": closeWindowCommand() },
    relays: [updateEventsRelay(events)],
  }),
});
