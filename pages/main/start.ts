import { start } from "../runtime/index";
import { updateBridge } from "../bridge/updateEvents";
start("main " + updateBridge.name);
