// The hover area of an open tooltip: the trigger, the popup, and the path
// between them, so the pointer can travel from the trigger into the popup
// without the popup closing on the way.

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where the pointer left the trigger: its position clamped into the trigger's box. */
export function exitPoint(pointer: Point, trigger: Box): Point {
  return {
    x: Math.min(Math.max(pointer.x, trigger.left), trigger.right),
    y: Math.min(Math.max(pointer.y, trigger.top), trigger.bottom),
  };
}

function inBox(p: Point, r: Box): boolean {
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

// Edges count as inside.
function inTriangle(p: Point, a: Point, b: Point, c: Point): boolean {
  const cross = (o: Point, u: Point, v: Point) => (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
  const d1 = cross(a, b, p);
  const d2 = cross(b, c, p);
  const d3 = cross(c, a, p);
  const hasNegative = d1 < 0 || d2 < 0 || d3 < 0;
  const hasPositive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(hasNegative && hasPositive);
}

/**
 * Whether `p` lies in the region the pointer may cross on its way from the
 * exit point `e` to the popup's box `r`: the box itself, or the triangle with
 * its apex one pixel behind the exit point and its base on the box's near edge.
 */
export function inSafeRegion(p: Point, e: Point, r: Box): boolean {
  if (inBox(p, r)) return true;
  if (e.x < r.left) {
    return p.x <= r.left && inTriangle(p, { x: e.x - 1, y: e.y }, { x: r.left, y: r.top }, { x: r.left, y: r.bottom });
  }
  if (e.x > r.right) {
    return p.x >= r.right && inTriangle(p, { x: e.x + 1, y: e.y }, { x: r.right, y: r.top }, { x: r.right, y: r.bottom });
  }
  if (e.y < r.top) {
    return p.y <= r.top && inTriangle(p, { x: e.x, y: e.y - 1 }, { x: r.left, y: r.top }, { x: r.right, y: r.top });
  }
  if (e.y > r.bottom) {
    return p.y >= r.bottom && inTriangle(p, { x: e.x, y: e.y + 1 }, { x: r.left, y: r.bottom }, { x: r.right, y: r.bottom });
  }
  return false;
}

export interface HoverAreaElements {
  trigger: () => Element | null;
  positioner: Element;
}

/**
 * Follows the pointer while the tooltip is open and reports whether it is in
 * the hover area: `true` when it is, `false` when it left. The first
 * determination is always reported, later ones only when they change.
 * Returns the function that stops tracking.
 */
export function trackHoverArea(
  doc: Document,
  elements: HoverAreaElements,
  report: (inArea: boolean) => void,
): () => void {
  let exit: Point | null = null;
  let last: boolean | null = null;

  const decide = (inArea: boolean) => {
    if (inArea === last) return;
    last = inArea;
    report(inArea);
  };

  const onMouseLeave = (event: Event) => {
    const trigger = elements.trigger();
    if (!trigger || event.target !== trigger) return;
    const e = event as MouseEvent;
    exit = exitPoint({ x: e.clientX, y: e.clientY }, boxOf(trigger));
  };

  const onMouseMove = (event: Event) => {
    const e = event as MouseEvent;
    const target = event.target instanceof Node ? event.target : null;
    const trigger = elements.trigger();
    if (target && (elements.positioner.contains(target) || (trigger && trigger.contains(target)))) {
      decide(true);
      return;
    }
    if (exit && inSafeRegion({ x: e.clientX, y: e.clientY }, exit, boxOf(elements.positioner))) {
      decide(true);
      return;
    }
    exit = null;
    decide(false);
  };

  const onMouseOut = (event: Event) => {
    if ((event as MouseEvent).relatedTarget !== null) return;
    exit = null;
    decide(false);
  };

  // mouseleave does not bubble; in the capture phase the document still sees it.
  doc.addEventListener("mouseleave", onMouseLeave, true);
  doc.addEventListener("mousemove", onMouseMove, true);
  doc.addEventListener("mouseout", onMouseOut, true);
  return () => {
    doc.removeEventListener("mouseleave", onMouseLeave, true);
    doc.removeEventListener("mousemove", onMouseMove, true);
    doc.removeEventListener("mouseout", onMouseOut, true);
  };
}

function boxOf(element: Element): Box {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}
