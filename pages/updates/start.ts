import { start } from "../runtime/index";
import { updateBridge } from "../bridge/updateEvents";
import { closeCurrentWindow } from "../shell/window";
void closeCurrentWindow();
start("updates " + updateBridge.name);
