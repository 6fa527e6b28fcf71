import { describe, expect, it } from "vitest";
import {
  computePlacement,
  defaultPlacementOptions,
  type PlacementInput,
  type PlacementOptions,
  type Rect,
} from "../../widgets/placement";

const viewport: Rect = { x: 0, y: 0, width: 800, height: 600 };
const rect = (x: number, y: number, width = 20, height = 20): Rect => ({ x, y, width, height });

// The status bar's security tip: top, start-aligned, 4 px away, defaults otherwise.
const statusTip: PlacementOptions = {
  ...defaultPlacementOptions,
  side: "top",
  align: "start",
  sideOffset: 4,
};

function place(partial: Partial<PlacementInput> & { anchor: Rect }, options: Partial<PlacementOptions> = {}) {
  return computePlacement({
    popup: { width: 100, height: 20 },
    boundary: viewport,
    ...partial,
    options: { ...statusTip, ...options },
  });
}

describe("placement engine", () => {
  interface Row {
    name: string;
    input: Partial<PlacementInput> & { anchor: Rect };
    options?: Partial<PlacementOptions>;
    side: string;
    align: string;
    x: number;
    y: number;
  }
  const rows: Row[] = [
    { name: "top-start fits", input: { anchor: rect(100, 300) }, side: "top", align: "start", x: 100, y: 276 },
    // 6 px flip padding at the top: the popup may come exactly that close.
    { name: "exactly 6 px from the top stays on top", input: { anchor: rect(100, 30) }, side: "top", align: "start", x: 100, y: 6 },
    { name: "closer than 6 px to the top goes below", input: { anchor: rect(100, 29) }, side: "bottom", align: "start", x: 100, y: 53 },
    { name: "exactly 6 px from the right stays start-aligned", input: { anchor: rect(694, 300) }, side: "top", align: "start", x: 694, y: 276 },
    { name: "closer than 6 px to the right is end-aligned", input: { anchor: rect(695, 300) }, side: "top", align: "end", x: 615, y: 276 },
    {
      name: "too close to the top and the right: bottom-end",
      input: { anchor: rect(750, 10) },
      side: "bottom",
      align: "end",
      x: 670,
      y: 34,
    },
    {
      // Neither alignment fits the 320 px wide boundary: keep the first
      // candidate and shift it to stay 5 px inside the right edge.
      name: "neither alignment fits: shifted 5 px inside",
      input: { anchor: rect(150, 300), popup: { width: 300, height: 20 }, boundary: rect(0, 0, 320, 600) },
      side: "top",
      align: "start",
      x: 15,
      y: 276,
    },
    {
      // The anchor lies beyond the boundary's right edge: shifting stops
      // where the popup still touches the anchor.
      name: "shift never detaches the popup from its anchor",
      input: { anchor: rect(500, 300), boundary: rect(0, 0, 400, 600) },
      side: "top",
      align: "end",
      x: 400,
      y: 276,
    },
    {
      // Both sides of the vertical axis overflow on their main edge: the
      // other axis is tried, inline end first.
      name: "other axis when top and bottom both overflow",
      input: { anchor: rect(100, 20), popup: { width: 100, height: 30 }, boundary: rect(0, 0, 800, 60) },
      side: "right",
      align: "start",
      x: 124,
      y: 20,
    },
    {
      name: "fallbackAxisSide start tries the left side first",
      input: { anchor: rect(300, 20), popup: { width: 100, height: 30 }, boundary: rect(0, 0, 800, 60) },
      options: { collisionAvoidance: { side: "flip", align: "flip", fallbackAxisSide: "start" } },
      side: "left",
      align: "start",
      x: 196,
      y: 20,
    },
    {
      // Nothing fits on any axis; the vertical placement with the smallest
      // overflow wins (top overflows by 20, bottom by 21) and is not moved on its main axis.
      name: "no other axis when fallbackAxisSide is none",
      input: { anchor: rect(100, 20), popup: { width: 100, height: 30 }, boundary: rect(0, 0, 800, 60) },
      options: { collisionAvoidance: { side: "flip", align: "flip", fallbackAxisSide: "none" } },
      side: "top",
      align: "start",
      x: 100,
      y: -14,
    },
    {
      // The vertical placements fit on their main edge, only the cross axis
      // overflows: with alignment flipping on the other axis is not allowed.
      name: "other axis not tried for cross-axis overflow alone",
      input: { anchor: rect(150, 300), popup: { width: 300, height: 20 }, boundary: rect(0, 0, 320, 600) },
      options: { collisionAvoidance: { side: "flip", align: "flip", fallbackAxisSide: "end" } },
      side: "top",
      align: "start",
      x: 15,
      y: 276,
    },
    {
      name: "no flipping at all with side and align none",
      input: { anchor: rect(750, 10) },
      options: { collisionAvoidance: { side: "none", align: "none", fallbackAxisSide: "end" } },
      side: "top",
      align: "start",
      x: 750,
      y: -14,
    },
    {
      name: "align shift keeps the alignment and shifts instead",
      input: { anchor: rect(750, 300) },
      options: { collisionAvoidance: { side: "flip", align: "shift", fallbackAxisSide: "end" } },
      side: "top",
      align: "start",
      x: 695,
      y: 276,
    },
    {
      name: "center alignment",
      input: { anchor: rect(100, 300) },
      options: { align: "center" },
      side: "top",
      align: "center",
      x: 60,
      y: 276,
    },
    {
      name: "align offset runs along the anchor, away from the aligned edge",
      input: { anchor: rect(300, 300) },
      options: { align: "end", alignOffset: 7 },
      side: "top",
      align: "end",
      x: 213,
      y: 276,
    },
    { name: "RTL: start aligns the right edges", input: { anchor: rect(300, 300) }, options: { rtl: true }, side: "top", align: "start", x: 220, y: 276 },
    {
      name: "RTL: too close to the left edge is end-aligned",
      input: { anchor: rect(50, 300) },
      options: { rtl: true },
      side: "top",
      align: "end",
      x: 50,
      y: 276,
    },
    {
      name: "RTL: inline-start is the right side",
      input: { anchor: rect(300, 300) },
      options: { rtl: true, side: "inline-start" },
      side: "right",
      align: "start",
      x: 324,
      y: 300,
    },
    { name: "LTR: inline-start is the left side", input: { anchor: rect(300, 300) }, options: { side: "inline-start" }, side: "left", align: "start", x: 196, y: 300 },
    {
      // Containing block at (100, 200) scrolled down by 50: results are in its coordinates.
      name: "containing-block offset and scroll",
      input: {
        anchor: rect(150, 400),
        containingBlock: { x: 100, y: 200, scrollLeft: 0, scrollTop: 50, scaleX: 1, scaleY: 1 },
      },
      side: "top",
      align: "start",
      x: 50,
      y: 226,
    },
    {
      // A containing block scaled by 2: client rectangles are halved, the popup size is not.
      name: "scaled containing block",
      input: {
        anchor: rect(300, 600, 40, 40),
        boundary: rect(0, 0, 1600, 1200),
        containingBlock: { x: 100, y: 200, scrollLeft: 0, scrollTop: 0, scaleX: 2, scaleY: 2 },
      },
      side: "top",
      align: "start",
      x: 100,
      y: 176,
    },
  ];

  it.each(rows)("$name", ({ input, options, side, align, x, y }) => {
    const result = place(input, options);
    expect(result.placement).toEqual({ side, align });
    expect({ x: result.x, y: result.y }).toEqual({ x, y });
  });

  it("fills the offset gap with padding on the edge facing the anchor", () => {
    const top = place({ anchor: rect(100, 300) });
    expect(top.padding).toEqual({ edge: "bottom", value: 4 });
    expect({ left: top.left, top: top.top }).toEqual({ left: 100, top: 276 });

    // Below the anchor the positioner starts at the anchor's bottom edge.
    const bottom = place({ anchor: rect(100, 10) });
    expect(bottom.padding).toEqual({ edge: "top", value: 4 });
    expect({ left: bottom.left, top: bottom.top }).toEqual({ left: 100, top: 30 });

    const right = place({ anchor: rect(300, 300) }, { side: "right" });
    expect(right.padding).toEqual({ edge: "left", value: 4 });
    expect({ left: right.left, top: right.top }).toEqual({ left: 320, top: 300 });

    const left = place({ anchor: rect(300, 300) }, { side: "left" });
    expect(left.padding).toEqual({ edge: "right", value: 4 });
    expect({ left: left.left, top: left.top }).toEqual({ left: 196, top: 300 });
  });

  it("sets the anchor size, the available room and the transform origin", () => {
    const result = place({ anchor: rect(100, 300, 20.3, 20), devicePixelRatio: 2 });
    expect(result.properties).toEqual({
      "--anchor-width": "20.5px",
      "--anchor-height": "20px",
      // 800 wide less 5 px padding each side; above the anchor: 296 - 5.
      "--available-width": "790px",
      "--available-height": "291px",
      "--transform-origin": "10.15px 24px",
    });
  });

  it("reports the anchor hidden only when it lies entirely outside its boundary", () => {
    expect(place({ anchor: rect(100, 300) }).anchorHidden).toBe(false);
    expect(place({ anchor: rect(100, -19) }).anchorHidden).toBe(false);
    expect(place({ anchor: rect(100, -20) }).anchorHidden).toBe(true);
    expect(place({ anchor: rect(820, 300) }).anchorHidden).toBe(true);
    expect(place({ anchor: rect(100, 300), anchorBoundary: rect(0, 0, 800, 200) }).anchorHidden).toBe(true);
  });

  it("takes per-side collision padding", () => {
    // 20 px at the top, so 21 for flipping; unnamed sides have none.
    expect(place({ anchor: rect(100, 45) }, { collisionPadding: { top: 20 } }).placement.side).toBe("top");
    expect(place({ anchor: rect(100, 44) }, { collisionPadding: { top: 20 } }).placement.side).toBe("bottom");
    // Only 2 px on the right: start alignment still fits at 797.
    const right = place({ anchor: rect(697, 300) }, { collisionPadding: { right: 2 } });
    expect(right.placement.align).toBe("start");
  });
});
