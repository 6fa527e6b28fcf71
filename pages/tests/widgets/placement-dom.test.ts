import { describe, expect, it } from "vitest";
import { findContainingBlock, triggerSelector } from "../../widgets/placement-dom";

describe("placement DOM layer", () => {
  it("finds the trigger by an exact attribute selector with quotes and backslashes escaped", () => {
    expect(triggerSelector('a"b\\c]')).toBe('[data-tooltip-trigger="a\\"b\\\\c]"]');
    document.body.innerHTML = '<span data-tooltip-trigger="tooltip-1"></span><b data-tooltip-trigger="tooltip-12"></b>';
    expect(document.querySelector(triggerSelector("tooltip-1"))!.tagName).toBe("SPAN");
  });

  it("takes the nearest positioned or transformed ancestor as the containing block", () => {
    document.body.innerHTML =
      '<div id="outer" style="position: relative"><div id="mid" style="transform: translateX(1px)">' +
      '<div id="plain"><div id="tip"></div></div></div></div><div id="loose"><div id="tip2"></div></div>';
    expect(findContainingBlock(document.getElementById("tip")!)!.id).toBe("mid");
    document.getElementById("mid")!.style.transform = "none";
    expect(findContainingBlock(document.getElementById("tip")!)!.id).toBe("outer");
    // None at all: the document.
    expect(findContainingBlock(document.getElementById("tip2")!)).toBeNull();
  });
});
