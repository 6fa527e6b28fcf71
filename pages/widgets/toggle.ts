// A toggle button: pressed or not, announced with aria-pressed.
import { part, type Msg, type Part } from "../runtime/index";

/** Decorates a button as a toggle; a click asks for the opposite state. */
export function toggle<M extends Msg>(pressed: boolean, onPressedChange: (pressed: boolean) => M): Part {
  return part({
    attrs: { type: "button", "aria-pressed": pressed ? "true" : "false", "data-pressed": pressed ? "" : null },
    on: { click: () => onPressedChange(!pressed) },
  });
}
