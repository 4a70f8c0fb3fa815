// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { ClampedMessage } from "./OutsideText";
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

describe("ClampedMessage", () => {
  // Three lines of 28 characters fit its box here.
  beforeEach(() => {
    Object.defineProperty(HTMLElement.prototype, "scrollHeight", {
      configurable: true,
      get(this: HTMLElement) {
        return Math.ceil((this.textContent?.length ?? 0) / 28) * 18;
      },
    });
    Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 54 });
  });
  afterEach(() => {
    Reflect.deleteProperty(HTMLElement.prototype, "scrollHeight");
    Reflect.deleteProperty(HTMLElement.prototype, "clientHeight");
  });

  it("a message longer than its lines offers the whole of it, by a button, and takes it back", () => {
    const long = `Servers in 'Ops': ${"upstream said no; ".repeat(280)}end`;
    render(<ClampedMessage>{long}</ClampedMessage>);
    const box = screen.getByText(long);
    expect(box.className).toContain("line-clamp-3");
    const more = screen.getByRole("button", { name: "Show all" });
    expect(more.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(more);
    expect(box.className).not.toContain("line-clamp-3");
    expect(box.className).toContain("overflow-y-auto");
    // The keyboard scrolls the whole text too.
    expect(box.tabIndex).toBe(0);
    const less = screen.getByRole("button", { name: "Show less" });
    expect(less.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(less);
    expect(box.className).toContain("line-clamp-3");
    expect(screen.getByRole("button", { name: "Show all" })).toBeTruthy();
  });

  it("a message that fits is shown whole, with no button", () => {
    render(<ClampedMessage>Dizoz rejected the token (401).</ClampedMessage>);
    expect(screen.queryByRole("button")).toBeNull();
  });
});
