// Placeholder status bar host; the status bar component replaces this file.
import { h, type Program } from "../runtime/index";

export interface StatusBarProps {
  readonly prefersDark: boolean;
}

export const StatusBar: Program<StatusBarProps, Record<string, never>, never> = {
  name: "StatusBar",
  init: () => ({}),
  update: {},
  view: () =>
    h("footer", {
      class: "status-bar flex h-5 shrink-0 items-center bg-muted text-xs leading-none text-fg",
      attrs: { role: "contentinfo", "aria-label": "Application status" },
    }),
};
