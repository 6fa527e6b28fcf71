// Placeholder coming-soon host; the coming-soon component replaces this file.
import { h, type Program } from "../runtime/index";

export const ComingSoon: Program<void, Record<string, never>, never> = {
  name: "ComingSoon",
  init: () => ({}),
  update: {},
  view: () => h("span", { class: "notice-host" }),
};
