// The coming-soon notice: a small modal dialog shown when the user picks a
// menu item whose feature is not built yet. The shell raises "menu-soon"; the
// page's relay puts it on the private event target, where this listens.

import { evolve, h, relayed, type Next, type Program } from "../runtime/index";

export interface ComingSoonModel {
  readonly open: boolean;
}

export type ComingSoonMsg = { readonly type: "Shown" } | { readonly type: "Dismissed" };

type ComingSoonNext = Next<ComingSoonModel, ComingSoonMsg, never>;

// Setting the same value again returns the model itself, so a second
// "menu-soon" or the close event after a cancel changes nothing.
const openAs = (model: ComingSoonModel, open: boolean): ComingSoonNext =>
  model.open === open ? model : evolve<ComingSoonModel, ComingSoonMsg, never>(model, { open });

export const ComingSoon: Program<void, ComingSoonModel, ComingSoonMsg, never> = {
  name: "ComingSoon",
  init: () => ({ open: false }),
  update: {
    Shown: (model) => openAs(model, true),
    Dismissed: (model) => openAs(model, false),
  },
  subscriptions: () => [relayed<ComingSoonMsg>("menu-soon", () => ({ type: "Shown" }))],
  view: (model) =>
    h(
      "span",
      { class: "notice-host" },
      model.open &&
        h(
          "dialog",
          {
            class: "notice-dialog",
            attrs: { "aria-label": "Coming soon" },
            modal: true,
            on: { cancel: () => ({ type: "Dismissed" }), close: () => ({ type: "Dismissed" }) },
          },
          h("h2", { class: "update-heading" }, "Coming soon"),
          h(
            "div",
            { class: "update-actions" },
            h("button", { attrs: { type: "button" }, on: { click: () => ({ type: "Dismissed" }) } }, "Close"),
          ),
        ),
    ),
};
