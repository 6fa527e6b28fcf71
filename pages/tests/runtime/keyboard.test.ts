import { describe, expect, it } from "vitest";
import { h, keyboard, matchBinding, type Binding, type Program } from "../../runtime/index";
import { mountProgram } from "./harness";

type M = { type: "Esc" } | { type: "Save" } | { type: "Next" };
const esc: Binding<M> = { key: "Escape", msg: { type: "Esc" } };

function keydown(init: KeyboardEventInit, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  Object.defineProperty(event, "target", { value: target });
  return event;
}

function element(html: string): Element {
  const host = document.createElement("div");
  host.innerHTML = html;
  return host.firstElementChild!;
}

describe("keyboard binding rules", () => {
  const cases: [string, Binding<M>, KeyboardEvent, boolean, boolean][] = [
    ["plain Escape", esc, keydown({ key: "Escape" }), false, true],
    ["other key", esc, keydown({ key: "Enter" }), false, false],
    ["Ctrl held", esc, keydown({ key: "Escape", ctrlKey: true }), false, false],
    ["Meta held", esc, keydown({ key: "Escape", metaKey: true }), false, false],
    ["Alt held", esc, keydown({ key: "Escape", altKey: true }), false, false],
    ["Shift unchecked when unnamed", esc, keydown({ key: "Escape", shiftKey: true }), false, true],
    ["Shift required", { ...esc, shift: true }, keydown({ key: "Escape" }), false, false],
    ["Ctrl required and held", { ...esc, ctrl: true }, keydown({ key: "Escape", ctrlKey: true }), false, true],
    ["auto-repeat", esc, keydown({ key: "Escape", repeat: true }), false, false],
    ["auto-repeat allowed", { ...esc, repeat: true }, keydown({ key: "Escape", repeat: true }), false, true],
    ["composition", esc, keydown({ key: "Escape", isComposing: true }), false, false],
    ["modal open", esc, keydown({ key: "Escape" }), true, false],
    ["modal open allowed", { ...esc, whileModal: true }, keydown({ key: "Escape" }), true, true],
    ["in a text input", esc, keydown({ key: "Escape" }, element("<input>")), false, false],
    ["in a search input", esc, keydown({ key: "Escape" }, element('<input type="search">')), false, false],
    ["in a checkbox", esc, keydown({ key: "Escape" }, element('<input type="checkbox">')), false, true],
    ["in a textarea", esc, keydown({ key: "Escape" }, element("<textarea></textarea>")), false, false],
    ["in a select", esc, keydown({ key: "Escape" }, element("<select></select>")), false, false],
    ["in editable content", esc, keydown({ key: "Escape" }, element('<div contenteditable="true"></div>')), false, false],
    ["typing allowed", { ...esc, whileTyping: true }, keydown({ key: "Escape" }, element("<input>")), false, true],
    ["on a button", esc, keydown({ key: "Escape" }, element("<button></button>")), false, true],
  ];
  it.each(cases)("%s", (_name, binding, event, modal, matches) => {
    expect(matchBinding([binding], event, modal) !== undefined).toBe(matches);
  });

  it("ignores an event whose default was already prevented", () => {
    const event = keydown({ key: "Escape" });
    event.preventDefault();
    expect(matchBinding([esc], event, false)).toBeUndefined();
  });

  it("takes the first matching binding in list order and prevents the default action", () => {
    const seen: string[] = [];
    const P: Program<void, string[], M> = {
      name: "P",
      init: () => [],
      update: {
        Esc: (m) => (seen.push("esc"), m),
        Save: (m) => (seen.push("save"), m),
        Next: (m) => (seen.push("next"), m),
      },
      view: () => h("p"),
      subscriptions: () => [
        keyboard<M>([
          { key: "s", ctrl: true, msg: { type: "Save" } },
          { key: "s", ctrl: true, msg: { type: "Next" } },
          esc,
        ]),
      ],
    };
    const { runtime } = mountProgram(P, undefined);
    const event = new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    const passing = new KeyboardEvent("keydown", { key: "x", bubbles: true, cancelable: true });
    document.body.dispatchEvent(passing);
    expect(passing.defaultPrevented).toBe(false);
    expect(seen).toEqual(["save"]);
    runtime.stop();
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(seen).toEqual(["save"]);
  });
});
