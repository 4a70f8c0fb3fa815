// @vitest-environment happy-dom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { DetailRow } from "./States";
import { TooltipProvider } from "./ui/Tooltip";

// happy-dom lays nothing out: here a value is as wide as its text, and every box is 200 px.
beforeEach(() => {
  Object.defineProperty(HTMLElement.prototype, "scrollWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return (this.textContent?.length ?? 0) * 7;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 200 });
});
afterEach(() => {
  cleanup();
  Reflect.deleteProperty(HTMLElement.prototype, "scrollWidth");
  Reflect.deleteProperty(HTMLElement.prototype, "clientWidth");
});

describe("DetailRow", () => {
  it("a value cut to its line can be reached by the keyboard and shows whole on focus", async () => {
    const kernel = `6.8.0-${"x".repeat(5000)}`;
    render(
      <TooltipProvider>
        <DetailRow label="Kernel" value={kernel} mono />
        <DetailRow label="OS" value="Ubuntu 24.04 LTS" />
      </TooltipProvider>,
    );
    const cut = screen.getByText(kernel);
    expect(cut.tagName).toBe("BDI");
    expect(cut.tabIndex).toBe(0);
    act(() => cut.focus());
    const tooltip = await screen.findByRole("tooltip");
    expect(tooltip.textContent).toBe(kernel);
    // A value that fits is neither a stop for the keyboard nor given a tooltip.
    const whole = screen.getByText("Ubuntu 24.04 LTS");
    expect(whole.tagName).toBe("BDI");
    expect(whole.hasAttribute("tabindex")).toBe(false);
  });
});
