// A toolbar: one tab stop for all its items, arrow keys move between them.
//
// Headless: the parent's view places the parts on its own elements, `root` on
// the toolbar element, `item(value)` on each item button and `separator` on
// any separator inside it.

import { evolve, inline, part, preventing, task, type Next, type Part, type Program } from "../runtime/index";

export type Orientation = "horizontal" | "vertical";
export type Direction = "ltr" | "rtl";

export interface ToolbarProps {
  /** The items' values, in order. */
  readonly items: readonly string[];
  readonly orientation?: Orientation;
  /** Whether moving past the last item continues at the first and back. */
  readonly loop?: boolean;
}

export interface ToolbarModel {
  /** The item that last received focus; null until one has (the first item is active then). */
  readonly active: string | null;
  readonly direction: Direction;
}

export type Move = "first" | "last" | "next" | "previous";

export type ToolbarMsg =
  | { readonly type: "FocusedItem"; readonly value: string }
  | { readonly type: "PressedNavigationKey"; readonly from: string; readonly move: Move }
  | { readonly type: "ChangedDirection"; readonly direction: Direction };

export interface ToolbarParts {
  readonly root: Part;
  item(value: string): Part;
  readonly separator: Part;
}

const itemRef = (value: string) => `toolbar-item:${value}`;

function unknownItem(value: string): Error {
  return new Error(`Toolbar: no item with value ${JSON.stringify(value)} in items`);
}

function checkItems(items: readonly string[]): void {
  const seen = new Set<string>();
  for (const value of items) {
    if (seen.has(value)) throw new Error(`Toolbar: two items have the value ${JSON.stringify(value)}`);
    seen.add(value);
  }
}

/** Focuses the element of an item. */
const focusItem = inline<{ value: string }, ToolbarMsg>("FocusItem", "concurrent", ({ value }, context) => {
  const el = context.element(itemRef(value));
  if (!el) throw unknownItem(value);
  (el as HTMLElement).focus();
});

/** The direction the toolbar's text runs in, as the browser computes it. */
function computedDirection(el: Element): Direction {
  const win = el.ownerDocument.defaultView;
  return win?.getComputedStyle(el).direction === "rtl" ? "rtl" : "ltr";
}

/**
 * Reports the toolbar's computed direction when it starts, and again when it
 * changed: after a dir, style or class attribute of the toolbar or one of its
 * ancestors changes, and when focus moves into the toolbar.
 */
const trackDirection = task<Record<string, never>, ToolbarMsg>("TrackDirection", (context) => {
  const el = context.element;
  let last = computedDirection(el);
  context.send({ type: "ChangedDirection", direction: last });
  const check = () => {
    const now = computedDirection(el);
    if (now === last) return;
    last = now;
    context.send({ type: "ChangedDirection", direction: now });
  };
  const doc = el.ownerDocument;
  const observer = new (doc.defaultView ?? window).MutationObserver((records) => {
    if (records.some((r) => r.target === el || r.target.contains(el))) check();
  });
  observer.observe(doc.documentElement, { attributes: true, subtree: true, attributeFilter: ["dir", "style", "class"] });
  el.addEventListener("focusin", check);
  return () => {
    observer.disconnect();
    el.removeEventListener("focusin", check);
  };
});

function navigationKeys(orientation: Orientation, direction: Direction): { next: string; previous: string } {
  if (orientation === "vertical") return { next: "ArrowDown", previous: "ArrowUp" };
  return direction === "rtl" ? { next: "ArrowLeft", previous: "ArrowRight" } : { next: "ArrowRight", previous: "ArrowLeft" };
}

function target(items: readonly string[], from: string, move: Move, loop: boolean): string | undefined {
  const last = items.length - 1;
  const at = items.indexOf(from);
  switch (move) {
    case "first":
      return items[0];
    case "last":
      return items[last];
    case "next":
      return items[at < last ? at + 1 : loop ? 0 : last];
    case "previous":
      return items[at > 0 ? at - 1 : loop ? last : 0];
  }
}

type ToolbarStep = Next<ToolbarModel, ToolbarMsg, never>;

export const Toolbar: Program<ToolbarProps, ToolbarModel, ToolbarMsg, never, ToolbarParts> = {
  name: "Toolbar",
  init: () => ({ active: null, direction: "ltr" }),
  update: {
    FocusedItem: (model, msg): ToolbarStep =>
      model.active === msg.value ? model : evolve<ToolbarModel, ToolbarMsg, never>(model, { active: msg.value }),
    PressedNavigationKey: (model, msg, props): ToolbarStep => {
      const to = target(props.items, msg.from, msg.move, props.loop ?? true);
      if (to === undefined || to === msg.from) return model;
      return evolve<ToolbarModel, ToolbarMsg, never>(model, { active: to }).run(focusItem({ value: to }));
    },
    ChangedDirection: (model, msg): ToolbarStep =>
      model.direction === msg.direction ? model : evolve<ToolbarModel, ToolbarMsg, never>(model, { direction: msg.direction }),
  },
  parts: (model, props) => {
    checkItems(props.items);
    const orientation = props.orientation ?? "horizontal";
    const keys = navigationKeys(orientation, model.direction);
    const active = model.active !== null && props.items.includes(model.active) ? model.active : props.items[0];
    const crossOrientation = orientation === "horizontal" ? "vertical" : "horizontal";
    // Parts capture their component when they are made, so every item's part
    // is made here, while this toolbar is the current component.
    const itemParts = new Map<string, Part>(
      props.items.map((value) => [
        value,
        part({
          ref: itemRef(value),
          attrs: {
            type: "button",
            tabindex: value === active ? "0" : "-1",
            "data-orientation": orientation,
            "data-focusable": "",
          },
          on: {
            focus: () => ({ type: "FocusedItem", value }),
            keydown: preventing((event) => {
              const e = event as KeyboardEvent;
              if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || e.isComposing || e.keyCode === 229) return null;
              const move: Move | null =
                e.key === keys.next
                  ? "next"
                  : e.key === keys.previous
                    ? "previous"
                    : e.key === "Home"
                      ? "first"
                      : e.key === "End"
                        ? "last"
                        : null;
              return move ? { type: "PressedNavigationKey", from: value, move } : null;
            }),
          },
        }),
      ]),
    );
    return {
      root: part({
        attrs: { role: "toolbar", "aria-orientation": orientation, "data-orientation": orientation },
        mount: trackDirection(),
      }),
      separator: part({
        attrs: { role: "separator", "aria-orientation": crossOrientation, "data-orientation": crossOrientation },
      }),
      item(value) {
        const found = itemParts.get(value);
        if (!found) throw unknownItem(value);
        return found;
      },
    };
  },
};
