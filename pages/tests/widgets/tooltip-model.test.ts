import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  initialTooltipModel,
  updateTooltip,
  type TimerName,
  type TooltipMessage,
  type TooltipModel,
  type TooltipProps,
} from "../../widgets/tooltip-model";

// Drives the handlers the way the page runtime does: timers in switch mode,
// cancel by name, and a parent that owns `open` and answers the requests.
// Opening also shows the positioner, as the mount task does.
class Harness {
  model: TooltipModel = initialTooltipModel;
  props: TooltipProps;
  readonly timers = new Map<TimerName, ReturnType<typeof setTimeout>>();
  readonly requests: string[] = [];

  constructor(props: Partial<TooltipProps> = {}) {
    this.props = { open: false, ...props };
  }

  get open() {
    return this.props.open;
  }

  send(msg: TooltipMessage | TooltipMessage["type"]) {
    const message = (typeof msg === "string" ? { type: msg } : msg) as TooltipMessage;
    const result = updateTooltip(this.model, this.props, message);
    this.model = result.model;
    for (const command of result.commands) {
      const running = this.timers.get(command.timer);
      if (running !== undefined) clearTimeout(running);
      this.timers.delete(command.timer);
      if (command.kind === "start") {
        const done = command.timer === "WaitBeforeOpening" ? "CompletedWaitBeforeOpening" : "CompletedWaitBeforeClosing";
        this.timers.set(
          command.timer,
          setTimeout(() => {
            this.timers.delete(command.timer);
            this.send(done);
          }, command.delay),
        );
      }
    }
    for (const event of result.events) {
      this.requests.push(event);
      const open = event === "RequestedOpen";
      if (open === this.props.open) continue;
      this.props = { ...this.props, open };
      if (open) this.send("ShowedPositioner");
    }
  }
}

// The status bar's security tip.
const statusTip: Partial<TooltipProps> = { delay: 300, side: "top", align: "start", sideOffset: 4, describesTrigger: true };

describe("tooltip update handlers", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("does not open when the pointer leaves after 200 ms", () => {
    const t = new Harness(statusTip);
    t.send("EnteredTrigger");
    vi.advanceTimersByTime(200);
    t.send("LeftTrigger");
    vi.advanceTimersByTime(1000);
    expect(t.open).toBe(false);
    expect(t.requests).toEqual([]);
  });

  it("opens after the configured delay of hovering, 600 ms by default", () => {
    const t = new Harness(statusTip);
    t.send("EnteredTrigger");
    vi.advanceTimersByTime(299);
    expect(t.open).toBe(false);
    vi.advanceTimersByTime(1);
    expect(t.open).toBe(true);
    expect(t.model.instant).toBeNull();

    const plain = new Harness();
    plain.send("EnteredTrigger");
    vi.advanceTimersByTime(599);
    expect(plain.open).toBe(false);
    vi.advanceTimersByTime(1);
    expect(plain.open).toBe(true);
  });

  it("stays open while the pointer travels into the popup, closes when it leaves it", () => {
    const t = new Harness(statusTip);
    t.send("EnteredTrigger");
    vi.advanceTimersByTime(300);
    t.send("LeftTrigger");
    t.send("ReturnedToHoverArea");
    t.send("EnteredPositioner");
    vi.advanceTimersByTime(1000);
    expect(t.open).toBe(true);

    t.send("LeftPositioner");
    t.send("LeftHoverArea");
    vi.advanceTimersByTime(0);
    expect(t.open).toBe(false);
  });

  it("closes at once when the pointer leaves the trigger elsewhere", () => {
    const t = new Harness(statusTip);
    t.send("EnteredTrigger");
    vi.advanceTimersByTime(300);
    t.send("LeftTrigger");
    t.send("LeftHoverArea");
    vi.advanceTimersByTime(0);
    expect(t.open).toBe(false);
  });

  it("waits closeDelay before closing, and a return to the area cancels it", () => {
    const t = new Harness({ ...statusTip, closeDelay: 200 });
    t.send("EnteredTrigger");
    vi.advanceTimersByTime(300);
    t.send("LeftTrigger");
    t.send("LeftHoverArea");
    vi.advanceTimersByTime(150);
    t.send("ReturnedToHoverArea");
    vi.advanceTimersByTime(500);
    expect(t.open).toBe(true);
    t.send("LeftHoverArea");
    vi.advanceTimersByTime(199);
    expect(t.open).toBe(true);
    vi.advanceTimersByTime(1);
    expect(t.open).toBe(false);
  });

  it("with disableHoverablePopup closes as soon as the pointer leaves the trigger", () => {
    const t = new Harness({ ...statusTip, disableHoverablePopup: true });
    t.send("EnteredTrigger");
    vi.advanceTimersByTime(300);
    t.send("LeftTrigger");
    vi.advanceTimersByTime(0);
    expect(t.open).toBe(false);
  });

  it("opens at once on keyboard-visible focus, not on focus from a pointer", () => {
    const t = new Harness(statusTip);
    t.send({ type: "FocusedTrigger", visible: false });
    expect(t.open).toBe(false);
    t.send({ type: "FocusedTrigger", visible: true });
    expect(t.open).toBe(true);
    expect(t.model.instant).toBe("focus");
    expect(t.model.focused).toBe(true);
  });

  it("keyboard focus keeps it open when the pointer leaves; blur then closes", () => {
    const t = new Harness(statusTip);
    t.send({ type: "FocusedTrigger", visible: true });
    t.send("EnteredTrigger");
    t.send("LeftTrigger");
    t.send("LeftHoverArea");
    vi.advanceTimersByTime(1000);
    expect(t.open).toBe(true);
    t.send("BlurredTrigger");
    expect(t.open).toBe(false);
  });

  it("blur keeps it open while the pointer is on the trigger", () => {
    const t = new Harness(statusTip);
    t.send({ type: "FocusedTrigger", visible: true });
    t.send("EnteredTrigger");
    t.send("BlurredTrigger");
    expect(t.open).toBe(true);
  });

  it("a mouse press cancels a pending open, and the click's focus does not open it", () => {
    const t = new Harness(statusTip);
    t.send("EnteredTrigger");
    vi.advanceTimersByTime(100);
    t.send("PressedTrigger");
    t.send({ type: "FocusedTrigger", visible: false });
    t.send("ClickedTrigger");
    vi.advanceTimersByTime(1000);
    expect(t.open).toBe(false);
  });

  it("with closeOnClick false a press does not cancel the pending open", () => {
    const t = new Harness({ ...statusTip, closeOnClick: false });
    t.send("EnteredTrigger");
    t.send("PressedTrigger");
    t.send("ClickedTrigger");
    vi.advanceTimersByTime(300);
    expect(t.open).toBe(true);
    t.send("ClickedTrigger");
    expect(t.open).toBe(true);
  });

  it("a click, Escape or a press outside closes an open tip", () => {
    for (const closing of ["ClickedTrigger", "PressedEscape", "PressedDocument"] as const) {
      const t = new Harness(statusTip);
      t.send({ type: "FocusedTrigger", visible: true });
      t.send(closing);
      expect(t.open, closing).toBe(false);
      // The press outside keeps how the tip opened; the others record a dismissal.
      expect(t.model.instant, closing).toBe(closing === "PressedDocument" ? "focus" : "dismiss");
    }
  });

  it("a press on the trigger or inside the popup does not close it", () => {
    const t = new Harness(statusTip);
    t.send("EnteredTrigger");
    vi.advanceTimersByTime(300);
    t.send("PressedDocument");
    expect(t.open).toBe(true);
    t.send("LeftTrigger");
    t.send("EnteredPositioner");
    t.send("PressedDocument");
    expect(t.open).toBe(true);
  });

  it("a disabled tooltip neither opens nor starts a timer", () => {
    const t = new Harness({ ...statusTip, disabled: true });
    t.send("EnteredTrigger");
    t.send({ type: "FocusedTrigger", visible: true });
    expect(t.timers.size).toBe(0);
    vi.advanceTimersByTime(1000);
    expect(t.requests).toEqual([]);
  });

  it("a timer that fires after its moment has passed changes nothing", () => {
    const t = new Harness(statusTip);
    // Opening timer completes while the pointer is no longer on the trigger.
    t.send("CompletedWaitBeforeOpening");
    expect(t.requests).toEqual([]);
    // Closing timer completes after the pointer came back.
    t.send({ type: "FocusedTrigger", visible: true });
    t.send("EnteredTrigger");
    t.send("CompletedWaitBeforeClosing");
    expect(t.open).toBe(true);
  });

  it("records the placement the engine reports", () => {
    const placement = { side: "bottom", align: "end", anchorHidden: false } as const;
    const step = updateTooltip(initialTooltipModel, { open: true }, { type: "ChangedPlacement", placement });
    expect(step.model.placement).toEqual(placement);
  });
});
