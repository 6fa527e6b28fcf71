import { startPage } from "../runtime/index";
import { closeWindowCommand } from "../shell/window";
import { About } from "./about";

startPage({
  program: About,
  setup: () => ({ commands: { "about/CloseWindow": closeWindowCommand() }, relays: [] }),
});
