import { describe, expect, it } from "vitest";
import { exitPoint, inSafeRegion, type Box, type Point } from "../../widgets/hover-area";

// A popup box above-right of a small trigger, as in the status bar.
const popup: Box = { left: 100, top: 0, right: 200, bottom: 20 };

describe("safe region between exit point and popup", () => {
  const rows: { name: string; p: Point; e: Point; inside: boolean }[] = [
    { name: "inside the box", p: { x: 150, y: 10 }, e: { x: 110, y: 40 }, inside: true },
    { name: "on the box's edge", p: { x: 200, y: 20 }, e: { x: 110, y: 40 }, inside: true },
    // Exit below the box: triangle apex (110, 41), base along the bottom edge.
    { name: "below: on the way up", p: { x: 110, y: 30 }, e: { x: 110, y: 40 }, inside: true },
    { name: "below: at the apex", p: { x: 110, y: 41 }, e: { x: 110, y: 40 }, inside: true },
    { name: "below: beyond the apex", p: { x: 110, y: 42 }, e: { x: 110, y: 40 }, inside: false },
    { name: "below: beside the triangle", p: { x: 95, y: 30 }, e: { x: 110, y: 40 }, inside: false },
    { name: "below: triangle edge counts", p: { x: 105, y: 30 }, e: { x: 110, y: 39 }, inside: true },
    { name: "below: just outside that edge", p: { x: 104.9, y: 30 }, e: { x: 110, y: 39 }, inside: false },
    // Exit left of the box: the left case decides even though e is also below.
    { name: "left: towards the left edge", p: { x: 90, y: 20 }, e: { x: 80, y: 30 }, inside: true },
    { name: "left: past the apex", p: { x: 78, y: 30 }, e: { x: 80, y: 30 }, inside: false },
    { name: "left: above the triangle", p: { x: 95, y: -5 }, e: { x: 80, y: 30 }, inside: false },
    { name: "right: towards the right edge", p: { x: 210, y: 12 }, e: { x: 220, y: 15 }, inside: true },
    { name: "above: towards the top edge", p: { x: 150, y: -5 }, e: { x: 150, y: -10 }, inside: true },
    { name: "above: wrong side of the edge", p: { x: 150, y: 25 }, e: { x: 150, y: -10 }, inside: false },
    // An exit point within the box's spans leaves only the box itself.
    { name: "exit inside the box's spans", p: { x: 150, y: 25 }, e: { x: 150, y: 10 }, inside: false },
  ];
  it.each(rows)("$name", ({ p, e, inside }) => {
    expect(inSafeRegion(p, e, popup)).toBe(inside);
  });

  it("clamps the exit point into the trigger's box", () => {
    const trigger: Box = { left: 100, top: 30, right: 120, bottom: 50 };
    expect(exitPoint({ x: 90, y: 60 }, trigger)).toEqual({ x: 100, y: 50 });
    expect(exitPoint({ x: 110, y: 29 }, trigger)).toEqual({ x: 110, y: 30 });
  });
});
