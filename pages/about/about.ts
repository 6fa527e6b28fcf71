// The about window's program: one heading; Escape closes the window.
import { declare, h, keyboard, set, type Program } from "../runtime/index";

export type AboutMsg = { readonly type: "PressedEscape" };
export type AboutModel = Readonly<Record<string, never>>;

export const CloseWindow = declare("about/CloseWindow", { silent: true });

export const About: Program<void, AboutModel, AboutMsg> = {
  name: "About",
  init: () => ({}),
  update: {
    PressedEscape: (model) => set<AboutModel, AboutMsg>(model).run(CloseWindow()),
  },
  view: () =>
    h("main", { class: "about", attrs: { "aria-label": "About" } }, h("h1", { class: "about-line" }, "Hello World")),
  head: () => "About",
  subscriptions: () => [keyboard<AboutMsg>([{ key: "Escape", msg: { type: "PressedEscape" } }])],
};
