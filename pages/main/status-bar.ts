// The status bar along the bottom of the main window: the security tip, the
// activity slot with its indexing sample, the background update indicator and
// the dark-mode toggle. Its two buttons form one toolbar with a single tab stop.

import { component, evolve, h, inline, sleep, task, type Next, type Program, type VNode } from "../runtime/index";
import { loaderIcon, lockIcon, moonIcon, sunIcon } from "../widgets/icons";
import { Progress } from "../widgets/progress";
import { Updates } from "./updates-indicator";
import { toggle } from "../widgets/toggle";
import { Toolbar, type ToolbarParts } from "../widgets/toolbar";
import { Tooltip, type TooltipParts } from "../widgets/tooltip";

export interface StatusBarProps {
  readonly prefersDark: boolean;
}

export interface StatusBarModel {
  readonly dark: boolean;
  readonly activity: "idle" | "indexing";
  /** Whether the security tooltip is open. */
  readonly securityTip: boolean;
}

export type StatusBarMsg =
  | { readonly type: "StartedIndexing" }
  | { readonly type: "CompletedIndexing" }
  | { readonly type: "ToggledDarkMode"; readonly pressed: boolean }
  | { readonly type: "OpenedSecurityTip" }
  | { readonly type: "ClosedSecurityTip" };

/** How long the indexing sample shows. */
export const indexingSampleMs = 1600;

const finishIndexing = inline<void, StatusBarMsg>("FinishIndexing", "switch", async (_args, { signal }) => {
  await sleep(indexingSampleMs, signal);
  return { type: "CompletedIndexing" };
});

/** Sets or clears the class `dark` on the document's root element, now and on every new value. */
const applyColorScheme = task<{ dark: boolean }, StatusBarMsg>("ApplyColorScheme", (context) => {
  const root = context.element.ownerDocument.documentElement;
  const apply = ({ dark }: { dark: boolean }) => root.classList.toggle("dark", dark);
  apply(context.args.take()!);
  void (async () => {
    for await (const args of context.args) apply(args);
  })();
});

/** Starts the indexing sample once, when the toolbar first appears. */
const beginSampleIndex = task<Record<string, never>, StatusBarMsg>("BeginSampleIndex", (context) => {
  context.send({ type: "StartedIndexing" });
});

type StatusBarNext = Next<StatusBarModel, StatusBarMsg, never>;

const set = (model: StatusBarModel, fields: Partial<StatusBarModel>) =>
  evolve<StatusBarModel, StatusBarMsg, never>(model, fields);

const securityLabel = "Encrypted on this device";

function securityTip(model: StatusBarModel, toolbar: ToolbarParts): VNode {
  return component(
    "security-tip",
    Tooltip,
    {
      open: model.securityTip,
      delay: 300,
      side: "top",
      align: "start",
      sideOffset: 4,
      topLayer: false,
      describesTrigger: true,
    },
    {
      events: {
        RequestedOpen: () => ({ type: "OpenedSecurityTip" }),
        RequestedClose: () => ({ type: "ClosedSecurityTip" }),
      },
      render: (tip: TooltipParts) =>
        h(
          "span",
          { class: "status-security", attrs: { "data-slot": "security" } },
          h("button", { attrs: { "aria-label": securityLabel }, parts: [toolbar.item("security"), tip.trigger] }, lockIcon()),
          h(
            "div",
            { class: "status-tip", parts: [tip.positioner] },
            h("div", { class: "status-tip-popup", parts: [tip.popup] }, securityLabel),
          ),
        ),
    },
  );
}

function activitySlot(model: StatusBarModel): VNode {
  return h(
    "span",
    { class: "inline-flex items-center gap-1", attrs: { "data-slot": "activity" } },
    model.activity === "indexing" && [
      loaderIcon("animate-spin"),
      component("indexing", Progress, {
        label: "Indexing sample disclosure",
        classes: { root: "status-progress-root", track: "status-progress", indicator: "status-progress-indicator" },
      }),
    ],
  );
}

function toolbarView(model: StatusBarModel, toolbar: ToolbarParts): VNode {
  return h(
    "div",
    {
      class: "flex h-5 w-full items-center",
      attrs: { "aria-label": "Status" },
      parts: [toolbar.root],
      mount: beginSampleIndex(),
    },
    h(
      "div",
      { class: "flex h-full min-w-0 items-center", attrs: { "data-slot": "leading" } },
      securityTip(model, toolbar),
      activitySlot(model),
    ),
    h("div", { class: "min-w-0 flex-1", attrs: { "data-slot": "spacer" } }),
    h("div", { class: "status-rule", parts: [toolbar.separator] }),
    h(
      "div",
      { class: "flex h-full items-center", attrs: { "data-slot": "trailing" } },
      component("updates", Updates, undefined),
      h(
        "button",
        {
          attrs: { "aria-label": "Dark mode" },
          parts: [toolbar.item("theme"), toggle<StatusBarMsg>(model.dark, (pressed) => ({ type: "ToggledDarkMode", pressed }))],
        },
        model.dark ? sunIcon() : moonIcon(),
      ),
    ),
  );
}

export const StatusBar: Program<StatusBarProps, StatusBarModel, StatusBarMsg, never> = {
  name: "StatusBar",
  init: (props) => ({ dark: props.prefersDark, activity: "idle", securityTip: false }),
  update: {
    StartedIndexing: (model): StatusBarNext => set(model, { activity: "indexing" }).run(finishIndexing()),
    CompletedIndexing: (model): StatusBarNext => set(model, { activity: "idle" }),
    ToggledDarkMode: (model, msg): StatusBarNext => set(model, { dark: msg.pressed }),
    OpenedSecurityTip: (model): StatusBarNext => set(model, { securityTip: true }),
    ClosedSecurityTip: (model): StatusBarNext => set(model, { securityTip: false }),
  },
  view: (model) =>
    h(
      "footer",
      {
        class: "status-bar flex h-5 shrink-0 items-center bg-muted text-xs leading-none text-fg",
        attrs: { role: "contentinfo", "aria-label": "Application status" },
        mount: applyColorScheme({ dark: model.dark }),
      },
      component("toolbar", Toolbar, { items: ["security", "theme"] }, { render: (toolbar: ToolbarParts) => toolbarView(model, toolbar) }),
    ),
};
