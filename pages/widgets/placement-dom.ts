// The DOM side of the placement engine: measures the rectangles the pure
// engine needs, writes its result onto the positioner, and recomputes when
// anything that could move the popup changes.

import {
  computePlacement,
  type ContainingBlock,
  type PlacementResult,
  type PositionOptions,
  type Rect,
  type ReportedPlacement,
  type Side,
} from "./placement";

export type { PositionOptions, ReportedPlacement };

/** Attribute selector for a trigger id, with quotes and backslashes escaped. */
export function triggerSelector(triggerId: string): string {
  return `[data-tooltip-trigger="${triggerId.replace(/["\\]/g, (c) => `\\${c}`)}"]`;
}

const containingValues = /transform|perspective|filter/;

/** Whether `el` is the containing block of an absolutely positioned descendant. */
function establishesContainingBlock(style: CSSStyleDeclaration): boolean {
  if (style.position !== "static" && style.position !== "") return true;
  if (style.transform && style.transform !== "none") return true;
  if (style.translate && style.translate !== "none") return true;
  if (style.scale && style.scale !== "none") return true;
  if (style.rotate && style.rotate !== "none") return true;
  if (style.perspective && style.perspective !== "none") return true;
  if (style.filter && style.filter !== "none") return true;
  const backdrop = style.getPropertyValue("backdrop-filter");
  if (backdrop && backdrop !== "none") return true;
  if (style.willChange && containingValues.test(style.willChange)) return true;
  const contain = style.contain || "";
  if (/layout|paint|strict|content/.test(contain)) return true;
  const containerType = style.getPropertyValue("container-type");
  return containerType !== "" && containerType !== "normal";
}

export function findContainingBlock(positioner: Element): Element | null {
  const win = positioner.ownerDocument.defaultView!;
  for (let el = positioner.parentElement; el; el = el.parentElement) {
    if (el === positioner.ownerDocument.documentElement) return null;
    if (establishesContainingBlock(win.getComputedStyle(el))) return el;
  }
  return null;
}

function containingBlockOf(positioner: Element): ContainingBlock {
  const win = positioner.ownerDocument.defaultView!;
  const block = findContainingBlock(positioner);
  if (!block) {
    return { x: 0, y: 0, scrollLeft: win.scrollX, scrollTop: win.scrollY, scaleX: 1, scaleY: 1 };
  }
  const rect = block.getBoundingClientRect();
  const html = block as HTMLElement;
  const scaleX = html.offsetWidth > 0 ? rect.width / html.offsetWidth || 1 : 1;
  const scaleY = html.offsetHeight > 0 ? rect.height / html.offsetHeight || 1 : 1;
  return {
    x: rect.left + block.clientLeft * scaleX,
    y: rect.top + block.clientTop * scaleY,
    scrollLeft: block.scrollLeft,
    scrollTop: block.scrollTop,
    scaleX,
    scaleY,
  };
}

function clips(style: CSSStyleDeclaration): boolean {
  if (style.overflowX !== "visible" || style.overflowY !== "visible") {
    // An empty value comes from environments without layout; treat it as visible.
    if (style.overflowX || style.overflowY) return true;
  }
  if (/paint|strict|content/.test(style.contain || "")) return true;
  const visibility = style.getPropertyValue("content-visibility");
  return visibility !== "" && visibility !== "visible";
}

/** The ancestors whose overflow clips `el`, below the body. */
function clippingAncestors(el: Element): Element[] {
  const doc = el.ownerDocument;
  const win = doc.defaultView!;
  const list: Element[] = [];
  for (let a = el.parentElement; a && a !== doc.body && a !== doc.documentElement; a = a.parentElement) {
    if (clips(win.getComputedStyle(a))) list.push(a);
  }
  return list;
}

function viewportRect(win: Window): Rect {
  const vv = win.visualViewport;
  if (vv) return { x: vv.offsetLeft, y: vv.offsetTop, width: vv.width, height: vv.height };
  const root = win.document.documentElement;
  return { x: 0, y: 0, width: root.clientWidth, height: root.clientHeight };
}

function intersect(a: Rect, b: Rect): Rect {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const right = Math.min(a.x + a.width, b.x + b.width);
  const bottom = Math.min(a.y + a.height, b.y + b.height);
  return { x, y, width: Math.max(0, right - x), height: Math.max(0, bottom - y) };
}

function clientBox(el: Element): Rect {
  const rect = el.getBoundingClientRect();
  const html = el as HTMLElement;
  const scaleX = html.offsetWidth > 0 ? rect.width / html.offsetWidth || 1 : 1;
  const scaleY = html.offsetHeight > 0 ? rect.height / html.offsetHeight || 1 : 1;
  return {
    x: rect.left + el.clientLeft * scaleX,
    y: rect.top + el.clientTop * scaleY,
    width: el.clientWidth * scaleX,
    height: el.clientHeight * scaleY,
  };
}

export function clippingBoundary(el: Element): Rect {
  const win = el.ownerDocument.defaultView!;
  return clippingAncestors(el).reduce((acc, a) => intersect(acc, clientBox(a)), viewportRect(win));
}

function toRect(r: DOMRect): Rect {
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

const paddingEdges: Side[] = ["top", "right", "bottom", "left"];

export interface PlacementTracker {
  /** New options: recompute with them. */
  setOptions(options: PositionOptions): void;
  stop(): void;
}

/**
 * Keeps `positioner` beside the trigger whose data-tooltip-trigger is
 * `triggerId`, and reports each placement that differs from the last report.
 */
export function trackPlacement(
  positioner: HTMLElement,
  triggerId: string,
  initial: PositionOptions,
  report: (placement: ReportedPlacement) => void,
): PlacementTracker {
  const doc = positioner.ownerDocument;
  const win = doc.defaultView!;
  let options = initial;
  let stopped = false;
  let appliedPadding = { edge: "bottom" as Side, value: 0 };
  let appliedProperties: string[] = [];
  let lastReport: ReportedPlacement | null = null;
  let observedAnchor: Element | null = null;

  const findAnchor = () => doc.querySelector(triggerSelector(triggerId));

  const popupSize = () => {
    const vertical = appliedPadding.edge === "top" || appliedPadding.edge === "bottom";
    return {
      width: positioner.offsetWidth - (vertical ? 0 : appliedPadding.value),
      height: positioner.offsetHeight - (vertical ? appliedPadding.value : 0),
    };
  };

  let applied: PlacementResult | null = null;

  // Whether the positioner's style still holds what was applied last; a
  // re-render of the view can reset the properties the engine owns.
  const intact = (result: PlacementResult) => {
    const style = positioner.style;
    return (
      style.left === `${result.left}px` &&
      style.top === `${result.top}px` &&
      style.getPropertyValue(`padding-${result.padding.edge}`) === `${result.padding.value}px` &&
      Object.entries(result.properties).every(([name, value]) => style.getPropertyValue(name) === value)
    );
  };

  const apply = (result: PlacementResult) => {
    applied = result;
    const style = positioner.style;
    style.left = `${result.left}px`;
    style.top = `${result.top}px`;
    for (const edge of paddingEdges) {
      if (edge === result.padding.edge) style.setProperty(`padding-${edge}`, `${result.padding.value}px`);
      else style.removeProperty(`padding-${edge}`);
    }
    appliedPadding = { ...result.padding };
    const names = Object.keys(result.properties);
    for (const name of appliedProperties) if (!names.includes(name)) style.removeProperty(name);
    for (const name of names) style.setProperty(name, result.properties[name]!);
    appliedProperties = names;
  };

  const compute = () => {
    const anchor = findAnchor();
    if (!anchor) return null;
    return computePlacement({
      anchor: toRect(anchor.getBoundingClientRect()),
      anchorBoundary: clippingBoundary(anchor),
      popup: popupSize(),
      boundary: clippingBoundary(positioner),
      containingBlock: containingBlockOf(positioner),
      devicePixelRatio: win.devicePixelRatio || 1,
      options: { ...options, rtl: win.getComputedStyle(positioner).direction === "rtl" },
    });
  };

  const update = () => {
    if (stopped) return;
    const anchor = findAnchor();
    if (anchor !== observedAnchor) observeAnchor(anchor);
    let result = compute();
    if (result) {
      const before = popupSize();
      apply(result);
      const after = popupSize();
      // New left/top can change how the popup wraps; place it once more with its new size.
      if (after.width !== before.width || after.height !== before.height) {
        result = compute();
        if (result) apply(result);
      }
    }
    const placement: ReportedPlacement = result
      ? { ...result.placement, anchorHidden: result.anchorHidden }
      : lastReport
        ? { ...lastReport, anchorHidden: true }
        : { side: "top", align: options.align, anchorHidden: true };
    if (
      !lastReport ||
      lastReport.side !== placement.side ||
      lastReport.align !== placement.align ||
      lastReport.anchorHidden !== placement.anchorHidden
    ) {
      lastReport = placement;
      report(placement);
    }
  };

  // Size changes of the positioner, the anchor and the clipping ancestors.
  const resizeObserver = typeof ResizeObserver === "function" ? new ResizeObserver(() => update()) : null;
  const observeSizes = (anchor: Element | null) => {
    if (!resizeObserver) return;
    resizeObserver.disconnect();
    resizeObserver.observe(positioner);
    for (const a of clippingAncestors(positioner)) resizeObserver.observe(a);
    if (anchor) {
      resizeObserver.observe(anchor);
      for (const a of clippingAncestors(anchor)) resizeObserver.observe(a);
    }
  };

  let stopMove: () => void = () => {};
  const observeAnchor = (anchor: Element | null) => {
    observedAnchor = anchor;
    stopMove();
    stopMove = anchor ? watchMovement(anchor, update) : () => {};
    observeSizes(anchor);
  };

  const styleObserver = new win.MutationObserver(() => {
    if (!stopped && applied && !intact(applied)) apply(applied);
  });
  styleObserver.observe(positioner, { attributes: true, attributeFilter: ["style"] });

  const onScroll = (event: Event) => {
    if (event.target instanceof Node && positioner.contains(event.target)) return;
    update();
  };
  const onResize = () => update();
  win.addEventListener("resize", onResize);
  doc.addEventListener("scroll", onScroll, { capture: true, passive: true });
  win.visualViewport?.addEventListener("resize", onResize);
  win.visualViewport?.addEventListener("scroll", onResize);

  update();

  return {
    setOptions(next) {
      options = next;
      update();
    },
    stop() {
      stopped = true;
      styleObserver.disconnect();
      stopMove();
      resizeObserver?.disconnect();
      win.removeEventListener("resize", onResize);
      doc.removeEventListener("scroll", onScroll, { capture: true });
      win.visualViewport?.removeEventListener("resize", onResize);
      win.visualViewport?.removeEventListener("scroll", onResize);
    },
  };
}

/** How long an anchor found entirely out of view waits before it is looked at again. */
export const hiddenAnchorRecheckMs = 1000;

/**
 * Calls `moved` whenever `el` moves on screen, without polling: an
 * intersection observer whose root is shrunk to exactly the element's
 * visible rectangle sees its intersection ratio change on any move. After
 * each change the observer is set up anew around the new rectangle.
 */
export function watchMovement(el: Element, moved: () => void): () => void {
  const win = el.ownerDocument.defaultView!;
  let observer: IntersectionObserver | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;

  const disarm = () => {
    observer?.disconnect();
    observer = null;
    clearTimeout(timer);
  };

  const arm = (expected: number) => {
    disarm();
    if (stopped || typeof win.IntersectionObserver !== "function") return;
    const rect = el.getBoundingClientRect();
    const root = el.ownerDocument.documentElement;
    const left = Math.floor(rect.left);
    const top = Math.floor(rect.top);
    const right = Math.floor(root.clientWidth - rect.right);
    const bottom = Math.floor(root.clientHeight - rect.bottom);
    const outOfView =
      rect.width <= 0 ||
      rect.height <= 0 ||
      rect.right <= 0 ||
      rect.bottom <= 0 ||
      rect.left >= root.clientWidth ||
      rect.top >= root.clientHeight;
    if (outOfView) {
      // Nothing of it can be seen: look again in a while.
      timer = setTimeout(() => {
        moved();
        arm(1);
      }, hiddenAnchorRecheckMs);
      return;
    }
    const rootMargin = `${-top}px ${-right}px ${-bottom}px ${-left}px`;
    const threshold = Math.min(1, Math.max(expected, 1e-7));
    let first = true;
    observer = new win.IntersectionObserver(
      (entries) => {
        const ratio = entries[entries.length - 1]!.intersectionRatio;
        const wasFirst = first;
        first = false;
        if (Math.abs(ratio - threshold) < 1e-6) return;
        if (!wasFirst) {
          moved();
          arm(1);
        } else if (ratio === 0) {
          timer = setTimeout(() => {
            moved();
            arm(1);
          }, hiddenAnchorRecheckMs);
        } else {
          // The rounded root does not match the element exactly: take what it sees as the baseline.
          arm(ratio);
        }
      },
      { rootMargin, threshold },
    );
    observer.observe(el);
  };

  arm(1);
  return () => {
    stopped = true;
    disarm();
  };
}
