import { start } from "../runtime/index";
import { closeCurrentWindow } from "../shell/window";
void closeCurrentWindow();
start("about");
