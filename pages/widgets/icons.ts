// The status bar's icons, drawn inline so they follow the text colour.
import { s, type ElementNode } from "../runtime/index";

type Shape = ["rect" | "path" | "circle", Record<string, string>];

function icon(shapes: readonly Shape[], extraClass?: string): ElementNode {
  return s(
    "svg",
    {
      class: ["status-icon", extraClass],
      attrs: {
        viewBox: "0 0 24 24",
        fill: "none",
        stroke: "currentColor",
        "stroke-width": "2",
        "stroke-linecap": "round",
        "stroke-linejoin": "round",
        "aria-hidden": "true",
      },
    },
    shapes.map(([tag, attrs]) => s(tag, { attrs })),
  );
}

const paths = (...d: string[]): Shape[] => d.map((value) => ["path", { d: value }]);

export const lockIcon = () =>
  icon([["rect", { x: "3", y: "11", width: "18", height: "11", rx: "2", ry: "2" }], ...paths("M7 11V7a5 5 0 0 1 10 0v4")]);

export const loaderIcon = (extraClass?: string) =>
  icon(
    paths(
      "M12 2v4",
      "m16.2 7.8 2.9-2.9",
      "M18 12h4",
      "m16.2 16.2 2.9 2.9",
      "M12 18v4",
      "m4.9 19.1 2.9-2.9",
      "M2 12h4",
      "m4.9 4.9 2.9 2.9",
    ),
    extraClass,
  );

export const moonIcon = () =>
  icon(
    paths(
      "M20.985 12.486a9 9 0 1 1-9.473-9.472c.405-.022.617.46.402.803a6 6 0 0 0 8.268 8.268c.344-.215.825-.004.803.401",
    ),
  );

export const sunIcon = () =>
  icon([
    ["circle", { cx: "12", cy: "12", r: "4" }],
    ...paths(
      "M12 2v2",
      "M12 20v2",
      "m4.93 4.93 1.41 1.41",
      "m17.66 17.66 1.41 1.41",
      "M2 12h2",
      "M20 12h2",
      "m6.34 17.66-1.41 1.41",
      "m19.07 4.93-1.41 1.41",
    ),
  ]);
