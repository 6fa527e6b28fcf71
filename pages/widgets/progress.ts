// A progress bar. Without a value it is indeterminate: it says that work is
// going on, not how much of it is done.
import { h, type Program } from "../runtime/index";

export interface ProgressProps {
  /** Percentage done, 0 to 100; null or absent for indeterminate. */
  readonly value?: number | null;
  /** The accessible name, kept visually hidden. */
  readonly label: string;
  readonly classes: { readonly root: string; readonly track: string; readonly indicator: string };
}

export interface ProgressModel {
  readonly labelId: string;
}

let instances = 0;

// Read by assistive technology only, and never part of a text selection.
const visuallyHidden: Record<string, string> = {
  position: "absolute",
  width: "1px",
  height: "1px",
  margin: "-1px",
  padding: "0",
  border: "0",
  overflow: "hidden",
  clip: "rect(0, 0, 0, 0)",
  "white-space": "nowrap",
  "user-select": "none",
};

export const Progress: Program<ProgressProps, ProgressModel, never> = {
  name: "Progress",
  init: () => ({ labelId: `progress-label-${++instances}` }),
  update: {},
  view: (model, props) => {
    const value = props.value ?? null;
    const indeterminate = value === null;
    const state = { "data-indeterminate": indeterminate ? "" : null };
    const percent = indeterminate ? 0 : Math.min(100, Math.max(0, value));
    return h(
      "div",
      {
        class: props.classes.root,
        attrs: {
          role: "progressbar",
          "aria-valuemin": "0",
          "aria-valuemax": "100",
          "aria-valuenow": indeterminate ? null : String(percent),
          "aria-labelledby": model.labelId,
          ...state,
        },
      },
      h("span", { class: "sr-only", attrs: { role: "presentation", id: model.labelId, ...state } }, props.label),
      h(
        "div",
        { class: props.classes.track, attrs: state },
        h("div", {
          class: props.classes.indicator,
          attrs: state,
          style: indeterminate ? {} : { width: `${percent}%` },
        }),
      ),
      h("span", { attrs: { role: "presentation" }, style: visuallyHidden }, "x"),
    );
  },
};
