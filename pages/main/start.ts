import { updateBridge, updateEventsRelay } from "../bridge/updateBridge";
import { startPage } from "../runtime/index";
import { menuSoonRelay } from "./menu-soon";
import { Quorvel } from "./quorvel";
import { updateCommands } from "./update-commands";

startPage({
  program: Quorvel,
  props: ({ prefersDark }) => ({ prefersDark }),
  setup: (events) => ({
    commands: updateCommands(updateBridge()),
    relays: [menuSoonRelay(events), updateEventsRelay(events)],
  }),
});
