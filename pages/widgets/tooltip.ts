// The tooltip widget: a small popup beside a trigger, opened after a delay of
// hovering or at once on keyboard focus, kept open while the pointer travels
// into it, and placed by the placement engine while open.
//
// Headless: the parent's view places `trigger`, `positioner` and `popup` on
// its own elements. The parent owns the open state: it maps RequestedOpen and
// RequestedClose to its own messages and passes the result back as `open`.

import {
  cancel,
  documentEvent,
  inline,
  keyboard,
  part,
  sleep,
  Step,
  task,
  type Command,
  type Part,
  type Program,
  type Sub,
} from "../runtime/index";
import { trackHoverArea } from "./hover-area";
import type { CollisionAvoidance, Edges, PositionOptions } from "./placement";
import { trackPlacement, triggerSelector } from "./placement-dom";
import {
  initialTooltipModel,
  isOpen,
  tooltipSettings,
  updateTooltip,
  type TooltipCommand,
  type TooltipMessage,
  type TooltipModel,
  type TooltipProps,
} from "./tooltip-model";

export type { TooltipProps } from "./tooltip-model";

export interface TooltipState extends TooltipModel {
  /** Generated once per instance: the trigger's anchor id and the popup's element id. */
  readonly triggerId: string;
  readonly popupId: string;
}

export type TooltipEventMsg = { readonly type: "RequestedOpen" } | { readonly type: "RequestedClose" };

export interface TooltipParts {
  readonly trigger: Part;
  readonly positioner: Part;
  readonly popup: Part;
}

const waitBeforeOpening = inline<{ delay: number }, TooltipMessage>("WaitBeforeOpening", "switch", async ({ delay }, { signal }) => {
  await sleep(delay, signal);
  return { type: "CompletedWaitBeforeOpening" };
});

const waitBeforeClosing = inline<{ delay: number }, TooltipMessage>("WaitBeforeClosing", "switch", async ({ delay }, { signal }) => {
  await sleep(delay, signal);
  return { type: "CompletedWaitBeforeClosing" };
});

function toCommand(command: TooltipCommand): Command<TooltipMessage> {
  if (command.kind === "cancel") return cancel(command.timer);
  const start = command.timer === "WaitBeforeOpening" ? waitBeforeOpening : waitBeforeClosing;
  return start({ delay: command.delay });
}

/** Task arguments: flat values, so an unchanged configuration compares equal between renders. */
interface TrackArgs
  extends Record<string, unknown>,
    Pick<PositionOptions, "side" | "align" | "sideOffset" | "alignOffset"> {
  triggerId: string;
  avoidSide: CollisionAvoidance["side"];
  avoidAlign: CollisionAvoidance["align"];
  fallbackAxisSide: CollisionAvoidance["fallbackAxisSide"];
  /** A number, or per-side numbers as JSON. */
  collisionPadding: number | string;
}

function positionOptions(args: TrackArgs): PositionOptions {
  const padding =
    typeof args.collisionPadding === "number" ? args.collisionPadding : (JSON.parse(args.collisionPadding) as Partial<Edges>);
  return {
    side: args.side,
    align: args.align,
    sideOffset: args.sideOffset,
    alignOffset: args.alignOffset,
    collisionAvoidance: { side: args.avoidSide, align: args.avoidAlign, fallbackAxisSide: args.fallbackAxisSide },
    collisionPadding: padding,
  };
}

/**
 * Runs while the tooltip is open: says the positioner is showing, then
 * follows the pointer through the hover area and keeps the popup placed.
 */
const trackTooltip = task<TrackArgs, TooltipMessage>("TrackTooltip", (context) => {
  const positioner = context.element as HTMLElement;
  const doc = positioner.ownerDocument;
  const first = context.args.take()!;
  context.send({ type: "ShowedPositioner" });

  const stopHover = trackHoverArea(
    doc,
    { trigger: () => doc.querySelector(triggerSelector(first.triggerId)), positioner },
    (inArea) => context.send({ type: inArea ? "ReturnedToHoverArea" : "LeftHoverArea" }),
  );
  const placement = trackPlacement(positioner, first.triggerId, positionOptions(first), (reported) =>
    context.send({ type: "ChangedPlacement", placement: reported }),
  );
  void (async () => {
    for await (const args of context.args) placement.setOptions(positionOptions(args));
  })();
  return () => {
    stopHover();
    placement.stop();
  };
});

let instances = 0;

type TooltipNext = TooltipState | Step<TooltipState, TooltipMessage, TooltipEventMsg>;

function handle(model: TooltipState, msg: TooltipMessage, props: TooltipProps): TooltipNext {
  const result = updateTooltip(model, props, msg);
  if (result.model === model && result.commands.length === 0 && result.events.length === 0) return model;
  return new Step<TooltipState, TooltipMessage, TooltipEventMsg>(
    result.model,
    result.commands.map(toCommand),
    result.events.map((type) => ({ type })),
  );
}

const handlers = {
  EnteredTrigger: handle,
  LeftTrigger: handle,
  FocusedTrigger: handle,
  BlurredTrigger: handle,
  PressedTrigger: handle,
  ClickedTrigger: handle,
  EnteredPositioner: handle,
  LeftPositioner: handle,
  LeftHoverArea: handle,
  ReturnedToHoverArea: handle,
  ShowedPositioner: handle,
  PressedEscape: handle,
  PressedDocument: handle,
  CompletedWaitBeforeOpening: handle,
  CompletedWaitBeforeClosing: handle,
  ChangedPlacement: handle,
} satisfies Record<TooltipMessage["type"], typeof handle>;

export const Tooltip: Program<TooltipProps, TooltipState, TooltipMessage, TooltipEventMsg, TooltipParts> = {
  name: "Tooltip",
  init: () => {
    const n = ++instances;
    return { ...initialTooltipModel, triggerId: `tooltip-${n}`, popupId: `tooltip-popup-${n}` };
  },
  update: handlers,
  subscriptions: (model, props): readonly Sub<TooltipMessage>[] => {
    if (!isOpen(tooltipSettings(props))) return [];
    return [
      keyboard<TooltipMessage>(
        [{ key: "Escape", msg: { type: "PressedEscape" }, whileTyping: true, whileModal: true, repeat: true }],
        "tooltip-escape",
      ),
      documentEvent<TooltipMessage>("tooltip-press", "mousedown", () => ({ type: "PressedDocument" }), { capture: true }),
    ];
  },
  parts: (model, props) => {
    const s = tooltipSettings(props);
    const open = isOpen(s);
    const side = model.placement?.side ?? s.side;
    const align = model.placement?.align ?? s.align;
    const openState = { "data-open": open ? "" : null, "data-closed": open ? null : "" };
    const placed = { ...openState, "data-side": side, "data-align": align };
    const style: Record<string, string> = {
      position: "absolute",
      inset: "auto",
      margin: "0",
      "--available-width": "100vw",
      "--available-height": "100vh",
    };
    if (s.disableHoverablePopup) style["pointer-events"] = "none";
    const padding = s.collisionPadding;
    return {
      trigger: part({
        attrs: {
          "data-tooltip-trigger": model.triggerId,
          "data-popup-open": open ? "" : null,
          "aria-describedby": s.describesTrigger && !s.disabled ? model.popupId : null,
          "data-trigger-disabled": s.disabled ? "" : null,
        },
        on: {
          mouseenter: () => ({ type: "EnteredTrigger" }),
          mouseleave: () => ({ type: "LeftTrigger" }),
          mousedown: () => ({ type: "PressedTrigger" }),
          click: () => ({ type: "ClickedTrigger" }),
          focus: (event) => ({ type: "FocusedTrigger", visible: (event.target as Element).matches(":focus-visible") }),
          blur: () => ({ type: "BlurredTrigger" }),
        },
      }),
      positioner: part({
        attrs: {
          role: "presentation",
          ...placed,
          "data-anchor-hidden": open && model.placement?.anchorHidden ? "" : null,
          // The positioner always stays in the document; closed, it is hidden.
          hidden: !open,
        },
        style,
        on: open
          ? { mouseenter: () => ({ type: "EnteredPositioner" }), mouseleave: () => ({ type: "LeftPositioner" }) }
          : {},
        mount: open
          ? trackTooltip({
              triggerId: model.triggerId,
              side: s.side,
              align: s.align,
              sideOffset: s.sideOffset,
              alignOffset: s.alignOffset,
              avoidSide: s.collisionAvoidance.side,
              avoidAlign: s.collisionAvoidance.align,
              fallbackAxisSide: s.collisionAvoidance.fallbackAxisSide,
              collisionPadding: typeof padding === "number" ? padding : JSON.stringify(padding),
            })
          : [],
      }),
      popup: part({
        attrs: {
          ...placed,
          "data-instant": model.instant,
          id: s.describesTrigger ? model.popupId : null,
          role: s.describesTrigger ? "tooltip" : null,
        },
      }),
    };
  },
};
