// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { Tooltip, TooltipProvider } from "./Tooltip";

afterEach(cleanup);

function renderTooltips() {
  render(
    <TooltipProvider>
      <Tooltip content="Latest reading">
        <time dateTime="2026-01-01T00:00:00Z">5 min ago</time>
      </Tooltip>
      <Tooltip content="Copy the address">
        <button type="button">10.0.0.5</button>
      </Tooltip>
    </TooltipProvider>,
  );
}

describe("Tooltip", () => {
  it("opens on hover over the very node it was given, which names it as its description", async () => {
    renderTooltips();
    const time = screen.getByText("5 min ago");
    fireEvent.pointerEnter(time);
    fireEvent.pointerMove(time);
    const tooltip = await screen.findByRole("tooltip");
    expect(tooltip.textContent).toBe("Latest reading");
    expect(screen.getByText("5 min ago")).toBe(time);
    expect(time.getAttribute("aria-describedby")).toBe(tooltip.id);
    expect(screen.queryByText("Copy the address")).toBeNull();
  });

  it("opens when its child takes the focus, keeps that focus and closes on Escape", async () => {
    renderTooltips();
    const button = screen.getByRole("button", { name: "10.0.0.5" });
    act(() => button.focus());
    const tooltip = await screen.findByRole("tooltip");
    expect(tooltip.textContent).toBe("Copy the address");
    expect(document.activeElement).toBe(button);
    expect(button.getAttribute("data-state")).toMatch(/open/);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
    expect(button.getAttribute("aria-describedby")).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
