// The tooltip's state and its update handlers, free of the DOM and of the
// runtime so each handler reads (and is tested) as a row of a table.
//
// The widget never owns its open state: it asks its parent with the events
// RequestedOpen and RequestedClose and gets the answer back as the prop `open`.

import {
  defaultCollisionAvoidance,
  type CollisionAvoidance,
  type PositionOptions,
  type ReportedPlacement,
} from "./placement";

export interface TooltipProps extends Partial<Omit<PositionOptions, "collisionAvoidance">> {
  open: boolean;
  disabled?: boolean;
  /** Milliseconds the pointer rests on the trigger before the tooltip opens. */
  delay?: number;
  /** Milliseconds before closing after the pointer left. */
  closeDelay?: number;
  closeOnClick?: boolean;
  disableHoverablePopup?: boolean;
  describesTrigger?: boolean;
  collisionAvoidance?: Partial<CollisionAvoidance>;
  /** false: the positioner stays in place and is hidden with the hidden attribute. */
  topLayer?: boolean;
}

export interface TooltipSettings extends PositionOptions {
  open: boolean;
  disabled: boolean;
  delay: number;
  closeDelay: number;
  closeOnClick: boolean;
  disableHoverablePopup: boolean;
  describesTrigger: boolean;
  topLayer: boolean;
}

export function tooltipSettings(props: TooltipProps): TooltipSettings {
  return {
    open: props.open,
    disabled: props.disabled ?? false,
    delay: props.delay ?? 600,
    closeDelay: props.closeDelay ?? 0,
    closeOnClick: props.closeOnClick ?? true,
    disableHoverablePopup: props.disableHoverablePopup ?? false,
    describesTrigger: props.describesTrigger ?? false,
    side: props.side ?? "top",
    align: props.align ?? "center",
    sideOffset: props.sideOffset ?? 0,
    alignOffset: props.alignOffset ?? 0,
    collisionAvoidance: { ...defaultCollisionAvoidance, ...props.collisionAvoidance },
    collisionPadding: props.collisionPadding ?? 5,
    topLayer: props.topLayer ?? true,
  };
}

export type Instant = "focus" | "dismiss" | "delay";

export type { ReportedPlacement };

export interface TooltipModel {
  onTrigger: boolean;
  onPositioner: boolean;
  inArea: boolean;
  focused: boolean;
  instant: Instant | null;
  placement: ReportedPlacement | null;
}

export const initialTooltipModel: TooltipModel = {
  onTrigger: false,
  onPositioner: false,
  inArea: false,
  focused: false,
  instant: null,
  placement: null,
};

export type TooltipMessage =
  | { type: "EnteredTrigger" }
  | { type: "LeftTrigger" }
  | { type: "FocusedTrigger"; visible: boolean }
  | { type: "BlurredTrigger" }
  | { type: "PressedTrigger" }
  | { type: "ClickedTrigger" }
  | { type: "EnteredPositioner" }
  | { type: "LeftPositioner" }
  | { type: "LeftHoverArea" }
  | { type: "ReturnedToHoverArea" }
  | { type: "ShowedPositioner" }
  | { type: "PressedEscape" }
  | { type: "PressedDocument" }
  | { type: "CompletedWaitBeforeOpening" }
  | { type: "CompletedWaitBeforeClosing" }
  | { type: "ChangedPlacement"; placement: ReportedPlacement };

export type TimerName = "WaitBeforeOpening" | "WaitBeforeClosing";

/** Commands of a step: start a timer (switch mode) or cancel one by name. */
export type TooltipCommand =
  | { kind: "start"; timer: TimerName; delay: number }
  | { kind: "cancel"; timer: TimerName };

export type TooltipEvent = "RequestedOpen" | "RequestedClose";

export interface TooltipStep<T extends TooltipModel = TooltipModel> {
  model: T;
  commands: TooltipCommand[];
  events: TooltipEvent[];
}

export const isOpen = (s: TooltipSettings) => s.open && !s.disabled;
const isHoverable = (s: TooltipSettings) => isOpen(s) && !s.disableHoverablePopup;

const start = (timer: TimerName, delay: number): TooltipCommand => ({ kind: "start", timer, delay });
const cancel = (timer: TimerName): TooltipCommand => ({ kind: "cancel", timer });

function step<T extends TooltipModel>(model: T, commands: TooltipCommand[] = [], events: TooltipEvent[] = []): TooltipStep<T> {
  return { model, commands, events };
}

/** The pointer is still where the popup should stay open. */
function pointerHolds(m: TooltipModel, s: TooltipSettings): boolean {
  return m.onTrigger || (!s.disableHoverablePopup && m.inArea);
}

function leave<T extends TooltipModel>(m: T, s: TooltipSettings, change: Partial<TooltipModel>): TooltipStep<T> {
  const model: T = { ...m, ...change };
  if (isOpen(s)) {
    if (model.focused) return step(model);
    return step(model, [start("WaitBeforeClosing", s.closeDelay)]);
  }
  return step(model, [cancel("WaitBeforeOpening")]);
}

function dismiss<T extends TooltipModel>(m: T, s: TooltipSettings, instant: Instant | null): TooltipStep<T> {
  if (!isOpen(s)) return step(m);
  return step({ ...m, instant }, [cancel("WaitBeforeClosing")], ["RequestedClose"]);
}

export function updateTooltip<T extends TooltipModel>(m: T, props: TooltipProps, msg: TooltipMessage): TooltipStep<T> {
  const s = tooltipSettings(props);
  switch (msg.type) {
    case "EnteredTrigger": {
      const model: T = { ...m, onTrigger: true };
      if (s.disabled) return step(model);
      if (isOpen(s)) return step(model, [cancel("WaitBeforeClosing")]);
      return step(model, [start("WaitBeforeOpening", s.delay)]);
    }
    case "LeftTrigger":
      if (isHoverable(s)) return step({ ...m, onTrigger: false, inArea: true });
      return leave(m, s, { onTrigger: false });
    case "EnteredPositioner":
      return step({ ...m, onPositioner: true });
    case "LeftPositioner":
      return step({ ...m, onPositioner: false });
    case "LeftHoverArea":
      if (isHoverable(s) && m.inArea) return leave(m, s, { inArea: false });
      return step(m);
    case "ReturnedToHoverArea":
      if (isHoverable(s)) return step({ ...m, inArea: true }, [cancel("WaitBeforeClosing")]);
      return step(m);
    case "ShowedPositioner":
      return step({ ...m, onPositioner: false, inArea: false });
    case "FocusedTrigger": {
      if (!msg.visible) return step(m);
      const model: T = { ...m, focused: true };
      if (s.disabled || isOpen(s)) return step(model);
      return step({ ...model, instant: "focus" }, [cancel("WaitBeforeOpening")], ["RequestedOpen"]);
    }
    case "BlurredTrigger": {
      const model: T = { ...m, focused: false };
      if (isOpen(s) && !pointerHolds(model, s)) return step(model, [], ["RequestedClose"]);
      return step(model);
    }
    case "PressedTrigger":
      return s.closeOnClick ? step(m, [cancel("WaitBeforeOpening")]) : step(m);
    case "ClickedTrigger":
      return s.closeOnClick ? dismiss(m, s, "dismiss") : step(m);
    case "PressedEscape":
      return dismiss(m, s, "dismiss");
    case "PressedDocument":
      if (m.onTrigger || (!s.disableHoverablePopup && m.onPositioner)) return step(m);
      return dismiss(m, s, m.instant);
    case "CompletedWaitBeforeOpening":
      if (!s.disabled && !isOpen(s) && m.onTrigger) return step({ ...m, instant: null }, [], ["RequestedOpen"]);
      return step(m);
    case "CompletedWaitBeforeClosing":
      if (isOpen(s) && !m.focused && !pointerHolds(m, s)) {
        return step({ ...m, instant: null }, [], ["RequestedClose"]);
      }
      return step(m);
    case "ChangedPlacement":
      return step({ ...m, placement: msg.placement });
  }
}
