// The main window's root program: the greeting, the coming-soon host and the status bar.
import { component, h, type Program } from "../runtime/index";
import { ComingSoon } from "./coming-soon";
import { StatusBar } from "./status-bar";

export interface QuorvelProps {
  readonly prefersDark?: boolean;
}

export interface QuorvelModel {
  readonly title: string;
  readonly line: string;
}

export const Quorvel: Program<QuorvelProps, QuorvelModel, never> = {
  name: "Quorvel",
  init: () => ({ title: "Quorvel", line: "Hello, world." }),
  update: {},
  head: (model) => model.title,
  view: (model, props) =>
    h(
      "main",
      { class: "shell" },
      h(
        "section",
        { class: "hello", attrs: { "aria-label": "Hello" } },
        h("h1", { class: "hello-title" }, model.title),
        h("p", { class: "hello-line" }, model.line),
      ),
      component("coming-soon", ComingSoon, undefined),
      component("status-bar", StatusBar, { prefersDark: props?.prefersDark ?? false }),
    ),
};
