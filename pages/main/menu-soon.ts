// The relay of the native "menu-soon" event onto the page's private target.
import { relay, type Relay } from "../runtime/index";

export function menuSoonRelay(target: EventTarget, win: Window = window): Relay {
  return relay("menu-soon", target, () => null, win);
}
