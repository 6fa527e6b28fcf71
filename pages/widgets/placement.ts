// Placement engine: where a popup goes beside its anchor.
//
// A pure function of rectangles and options, so it can be tested as a table.
// The DOM layer (placement-dom.ts) measures the rectangles, calls this and
// writes the result onto the positioner.
//
// All rectangles handed in are in client (viewport) coordinates. The engine
// converts them into the containing block's own coordinate space first, so
// the popup's unscaled size and the resulting left/top share one unit.

export type Side = "top" | "bottom" | "left" | "right";
export type LogicalSide = Side | "inline-start" | "inline-end";
export type Align = "start" | "center" | "end";
export type Avoidance = "flip" | "shift" | "none";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Edges {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export type FallbackAxisSide = "start" | "end" | "none";

export interface CollisionAvoidance {
  side: Avoidance;
  align: Avoidance;
  fallbackAxisSide: FallbackAxisSide;
}

export interface PlacementOptions {
  side: LogicalSide;
  align: Align;
  sideOffset: number;
  alignOffset: number;
  collisionAvoidance: CollisionAvoidance;
  collisionPadding: number | Partial<Edges>;
  rtl: boolean;
}

/** The containing block of the positioner, as measured in client coordinates. */
export interface ContainingBlock {
  /** Client coordinates of the block's padding-box origin (the origin of left/top). */
  x: number;
  y: number;
  scrollLeft: number;
  scrollTop: number;
  scaleX: number;
  scaleY: number;
}

export interface PlacementInput {
  anchor: Rect;
  /** The popup's own size, without padding the engine added. */
  popup: Size;
  /** The visible area the popup should stay in. */
  boundary: Rect;
  /** The anchor's own clipping boundary; decides whether the anchor is hidden. */
  anchorBoundary?: Rect;
  /** Missing means the document: origin at the page's scroll position. */
  containingBlock?: ContainingBlock;
  devicePixelRatio?: number;
  options: PlacementOptions;
}

/** The options a popup is placed with; the writing direction comes from the document. */
export type PositionOptions = Omit<PlacementOptions, "rtl">;

export interface Placement {
  side: Side;
  align: Align;
}

/** Where a popup went, as its positioner reports it. */
export interface ReportedPlacement extends Placement {
  anchorHidden: boolean;
}

export interface PlacementResult {
  placement: Placement;
  anchorHidden: boolean;
  /** The popup content's position in containing-block coordinates. */
  x: number;
  y: number;
  /** What the positioner's style receives. */
  left: number;
  top: number;
  padding: { edge: Side; value: number };
  properties: Record<string, string>;
}

export const defaultCollisionAvoidance: CollisionAvoidance = {
  side: "flip",
  align: "flip",
  fallbackAxisSide: "end",
};

export const defaultPlacementOptions: PlacementOptions = {
  side: "top",
  align: "center",
  sideOffset: 0,
  alignOffset: 0,
  collisionAvoidance: defaultCollisionAvoidance,
  collisionPadding: 5,
  rtl: false,
};

/** At most this many restarts of the step chain per computation. */
const maxResets = 50;

const opposite: Record<Side, Side> = {
  top: "bottom",
  bottom: "top",
  left: "right",
  right: "left",
};

const isVertical = (side: Side) => side === "top" || side === "bottom";

/** The axis a side lies on: "y" for top and bottom, "x" for left and right. */
const sideAxis = (side: Side): "x" | "y" => (isVertical(side) ? "y" : "x");

export function physicalSide(side: LogicalSide, rtl: boolean): Side {
  if (side === "inline-start") return rtl ? "right" : "left";
  if (side === "inline-end") return rtl ? "left" : "right";
  return side;
}

function otherAlign(align: Align): Align {
  if (align === "start") return "end";
  if (align === "end") return "start";
  return "center";
}

function edgesOf(padding: number | Partial<Edges>): Edges {
  if (typeof padding === "number") {
    return { top: padding, right: padding, bottom: padding, left: padding };
  }
  return {
    top: padding.top ?? 0,
    right: padding.right ?? 0,
    bottom: padding.bottom ?? 0,
    left: padding.left ?? 0,
  };
}

function toLocal(rect: Rect, cb: ContainingBlock): Rect {
  return {
    x: (rect.x - cb.x) / cb.scaleX + cb.scrollLeft,
    y: (rect.y - cb.y) / cb.scaleY + cb.scrollTop,
    width: rect.width / cb.scaleX,
    height: rect.height / cb.scaleY,
  };
}

/**
 * The popup's position with its edge on the anchor's side and its aligned
 * edge lined up with the anchor's, before any offset.
 */
function basePosition(anchor: Rect, popup: Size, p: Placement, rtl: boolean) {
  let x = 0;
  let y = 0;
  if (isVertical(p.side)) {
    y = p.side === "top" ? anchor.y - popup.height : anchor.y + anchor.height;
    // On the inline axis start and end follow the writing direction.
    const leftAligned = p.align === "start" ? !rtl : p.align === "end" ? rtl : null;
    if (leftAligned === null) x = anchor.x + anchor.width / 2 - popup.width / 2;
    else if (leftAligned) x = anchor.x;
    else x = anchor.x + anchor.width - popup.width;
  } else {
    x = p.side === "left" ? anchor.x - popup.width : anchor.x + anchor.width;
    if (p.align === "start") y = anchor.y;
    else if (p.align === "end") y = anchor.y + anchor.height - popup.height;
    else y = anchor.y + anchor.height / 2 - popup.height / 2;
  }
  return { x, y };
}

function applyOffset(
  pos: { x: number; y: number },
  p: Placement,
  options: PlacementOptions,
) {
  const main = options.sideOffset;
  // Along the anchor, the offset runs away from the aligned edge.
  let cross = p.align === "end" ? -options.alignOffset : options.alignOffset;
  if (isVertical(p.side) && options.rtl) cross = -cross;
  switch (p.side) {
    case "top":
      return { x: pos.x + cross, y: pos.y - main };
    case "bottom":
      return { x: pos.x + cross, y: pos.y + main };
    case "left":
      return { x: pos.x - main, y: pos.y + cross };
    case "right":
      return { x: pos.x + main, y: pos.y + cross };
  }
}

/** Positive values: how far each popup edge lies outside the boundary shrunk by `pad`. */
function overflowOf(
  pos: { x: number; y: number },
  popup: Size,
  boundary: Rect,
  pad: Edges,
): Edges {
  return {
    top: boundary.y + pad.top - pos.y,
    bottom: pos.y + popup.height - (boundary.y + boundary.height - pad.bottom),
    left: boundary.x + pad.left - pos.x,
    right: pos.x + popup.width - (boundary.x + boundary.width - pad.right),
  };
}

/**
 * The two cross-axis edges in the order they are tested: first the edge the
 * popup extends towards from its aligned edge, then the other one; reversed
 * when the anchor is the larger of the two along that axis.
 */
function crossEdges(p: Placement, anchor: Rect, popup: Size, rtl: boolean): [Side, Side] {
  let order: [Side, Side];
  if (isVertical(p.side)) {
    const extendsRight = p.align === "end" ? rtl : !rtl;
    order = extendsRight ? ["right", "left"] : ["left", "right"];
    if (anchor.width > popup.width) order = [order[1], order[0]];
  } else {
    order = p.align === "end" ? ["top", "bottom"] : ["bottom", "top"];
    if (anchor.height > popup.height) order = [order[1], order[0]];
  }
  return order;
}

function candidateList(start: Placement, options: PlacementOptions): Placement[] {
  const { collisionAvoidance: avoid, rtl } = options;
  const flipAlign = avoid.align === "flip";
  const flipSide = avoid.side === "flip";
  const aligns = flipAlign && start.align !== "center" ? [start.align, otherAlign(start.align)] : [start.align];
  const list: Placement[] = [];
  const sides = flipSide ? [start.side, opposite[start.side]] : [start.side];
  for (const side of sides) for (const align of aligns) list.push({ side, align });
  if (flipSide && avoid.fallbackAxisSide !== "none") {
    let other: [Side, Side];
    if (isVertical(start.side)) {
      const inlineEnd: Side = rtl ? "left" : "right";
      other = [inlineEnd, opposite[inlineEnd]];
    } else {
      other = ["bottom", "top"];
    }
    if (avoid.fallbackAxisSide === "start") other = [other[1], other[0]];
    for (const align of aligns) for (const side of other) list.push({ side, align });
  }
  return list;
}

interface Attempt {
  placement: Placement;
  /** Overflow of the main-axis edge. */
  main: number;
  /** Overflow of the tested cross-axis edges, in testing order. */
  cross: number[];
}

/** The containing block when none is given: the document, origin at the page's scroll position. */
const documentBlock: ContainingBlock = { x: 0, y: 0, scrollLeft: 0, scrollTop: 0, scaleX: 1, scaleY: 1 };

export function computePlacement(input: PlacementInput): PlacementResult {
  const options = input.options;
  const cb = input.containingBlock ?? documentBlock;
  const anchor = toLocal(input.anchor, cb);
  const boundary = toLocal(input.boundary, cb);
  const popup = input.popup;
  const padding = edgesOf(options.collisionPadding);

  const start: Placement = { side: physicalSide(options.side, options.rtl), align: options.align };
  const placement = flip(start, anchor, popup, boundary, padding, options);
  const pos = shift(offsetPosition(anchor, popup, placement, options), placement, anchor, popup, boundary, padding, options);

  const gap = options.sideOffset;
  const paddingEdge = opposite[placement.side];
  const left = placement.side === "right" ? pos.x - gap : pos.x;
  const top = placement.side === "bottom" ? pos.y - gap : pos.y;

  const anchorBoundary = input.anchorBoundary ?? input.boundary;
  const dpr = input.devicePixelRatio ?? 1;
  const roundToDevice = (v: number) => Math.round(v * dpr) / dpr;

  const properties: Record<string, string> = {
    "--anchor-width": `${roundToDevice(anchor.width)}px`,
    "--anchor-height": `${roundToDevice(anchor.height)}px`,
    ...available(pos, placement, popup, boundary, padding),
    "--transform-origin": transformOrigin(pos, placement, anchor, popup, gap),
  };

  return {
    placement,
    anchorHidden: isOutside(input.anchor, anchorBoundary),
    x: pos.x,
    y: pos.y,
    left,
    top,
    padding: { edge: paddingEdge, value: gap },
    properties,
  };
}

/** Where the popup sits for placement `p`: beside the anchor, moved by both offsets. */
function offsetPosition(anchor: Rect, popup: Size, p: Placement, options: PlacementOptions) {
  return applyOffset(basePosition(anchor, popup, p, options.rtl), p, options);
}

/**
 * The flip step: tries the candidate placements in order and takes the first
 * that fits inside the boundary; when the rules stop the search first, the best
 * of those tried (`finalChoice`). All in containing-block coordinates.
 */
function flip(start: Placement, anchor: Rect, popup: Size, boundary: Rect, padding: Edges, options: PlacementOptions): Placement {
  const avoid = options.collisionAvoidance;
  if (avoid.side !== "flip" && avoid.align !== "flip") return start;

  // The flip step tests against a slightly larger margin than the shift step
  // uses, with one more pixel on the edge facing away from the configured side,
  // so a popup resting exactly at the collision padding does not flip back and forth.
  const flipPad: Edges = {
    top: padding.top + 1,
    right: padding.right + 1,
    bottom: padding.bottom + 1,
    left: padding.left + 1,
  };
  flipPad[opposite[start.side]] += 1;

  const candidates = candidateList(start, options);
  const attempts: Attempt[] = [];
  const onStartAxis = (p: Placement) => sideAxis(p.side) === sideAxis(start.side);
  // While alignments flip too, the other axis is tried only once every placement
  // tried on the starting axis overflowed on its main axis.
  const mayTry = (next: Placement) =>
    onStartAxis(next) || avoid.align !== "flip" || attempts.filter((a) => onStartAxis(a.placement)).every((a) => a.main > 0);

  let placement = start;
  for (let index = 0; ; index += 1) {
    const over = overflowOf(offsetPosition(anchor, popup, placement, options), popup, boundary, flipPad);
    const main = over[placement.side];
    const cross = avoid.align === "flip" ? crossEdges(placement, anchor, popup, options.rtl).map((edge) => over[edge]) : [];
    attempts.push({ placement, main, cross });
    if (main <= 0 && cross.every((o) => o <= 0)) return placement;

    const next = candidates[index + 1];
    if (next === undefined || index >= maxResets || !mayTry(next)) return finalChoice(attempts, start);
    placement = next;
  }
}

/**
 * When no candidate fits: prefer one that fits on its main axis with the
 * least overflow on its first cross-axis edge; otherwise the smallest total
 * overflow among placements on the starting or the vertical axis.
 */
function finalChoice(attempts: Attempt[], start: Placement): Placement {
  let best: Attempt | undefined;
  for (const a of attempts) {
    if (a.main > 0) continue;
    if (best === undefined || (a.cross[0] ?? 0) < (best.cross[0] ?? 0)) best = a;
  }
  if (best) return best.placement;

  let bestSum = Infinity;
  for (const a of attempts) {
    const axis = sideAxis(a.placement.side);
    if (axis !== sideAxis(start.side) && axis !== "y") continue;
    const sum = [a.main, ...a.cross].reduce((s, o) => s + Math.max(0, o), 0);
    if (sum < bestSum) {
      bestSum = sum;
      best = a;
    }
  }
  return best ? best.placement : start;
}

function shift(
  pos: { x: number; y: number },
  p: Placement,
  anchor: Rect,
  popup: Size,
  boundary: Rect,
  pad: Edges,
  options: PlacementOptions,
) {
  const avoid = options.collisionAvoidance;
  let { x, y } = pos;
  const vertical = isVertical(p.side);
  const minX = boundary.x + pad.left;
  const maxX = boundary.x + boundary.width - pad.right - popup.width;
  const minY = boundary.y + pad.top;
  const maxY = boundary.y + boundary.height - pad.bottom - popup.height;
  // Clamp with the upper bound first so the left or top edge wins when the
  // popup is larger than the room.
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

  if (avoid.align !== "none") {
    if (vertical) x = clamp(x, minX, maxX);
    else y = clamp(y, minY, maxY);
  }
  if (avoid.side === "shift") {
    if (vertical) y = clamp(y, minY, maxY);
    else x = clamp(x, minX, maxX);
  }

  // Stay attached: overlapping or touching the anchor along the cross axis,
  // and between the offset position and the anchor's far edge along the main axis.
  if (vertical) {
    x = clamp(x, anchor.x - popup.width, anchor.x + anchor.width);
    if (p.side === "top") y = clamp(y, pos.y, anchor.y + anchor.height - popup.height);
    else y = clamp(y, anchor.y, pos.y);
  } else {
    y = clamp(y, anchor.y - popup.height, anchor.y + anchor.height);
    if (p.side === "left") x = clamp(x, pos.x, anchor.x + anchor.width - popup.width);
    else x = clamp(x, anchor.x, pos.x);
  }
  return { x, y };
}

function available(
  pos: { x: number; y: number },
  p: Placement,
  popup: Size,
  boundary: Rect,
  pad: Edges,
): Record<string, string> {
  const inner = {
    left: boundary.x + pad.left,
    top: boundary.y + pad.top,
    right: boundary.x + boundary.width - pad.right,
    bottom: boundary.y + boundary.height - pad.bottom,
  };
  let width = inner.right - inner.left;
  let height = inner.bottom - inner.top;
  // Along the main axis only the room between the anchor-facing edge and the
  // boundary counts; along the cross axis the popup may use the full width.
  switch (p.side) {
    case "top":
      height = pos.y + popup.height - inner.top;
      break;
    case "bottom":
      height = inner.bottom - pos.y;
      break;
    case "left":
      width = pos.x + popup.width - inner.left;
      break;
    case "right":
      width = inner.right - pos.x;
      break;
  }
  return {
    "--available-width": `${Math.max(0, width)}px`,
    "--available-height": `${Math.max(0, height)}px`,
  };
}

function transformOrigin(
  pos: { x: number; y: number },
  p: Placement,
  anchor: Rect,
  popup: Size,
  gap: number,
): string {
  // The positioner's edge facing the anchor touches it (the gap is padding).
  const centerX = Number((anchor.x + anchor.width / 2 - pos.x).toFixed(3));
  const centerY = Number((anchor.y + anchor.height / 2 - pos.y).toFixed(3));
  switch (p.side) {
    case "top":
      return `${centerX}px ${popup.height + gap}px`;
    case "bottom":
      return `${centerX}px 0px`;
    case "left":
      return `${popup.width + gap}px ${centerY}px`;
    case "right":
      return `0px ${centerY}px`;
  }
}

function isOutside(rect: Rect, boundary: Rect): boolean {
  return (
    rect.y + rect.height <= boundary.y ||
    rect.y >= boundary.y + boundary.height ||
    rect.x + rect.width <= boundary.x ||
    rect.x >= boundary.x + boundary.width
  );
}
