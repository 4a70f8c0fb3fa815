// @vitest-environment happy-dom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { RelativeTime } from "./StatusPieces";
import { TooltipProvider } from "./ui/Tooltip";

const start = new Date("2026-12-17T10:00:00Z");

function renderTimes(values: string[]) {
  return render(
    <TooltipProvider>
      {values.map((value) => (
        <p key={value} data-testid={value}>
          <RelativeTime value={value} />
        </p>
      ))}
    </TooltipProvider>,
  );
}

const shown = (value: string) => screen.getByTestId(value).textContent;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(start);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("RelativeTime", () => {
  it("follows the clock while it stays on screen", () => {
    const justChecked = "2026-12-17T09:59:50Z";
    const hourAgo = "2026-12-17T09:00:00Z";
    renderTimes([justChecked, hourAgo]);
    expect(shown(justChecked)).toBe("just now");
    expect(shown(hourAgo)).toBe("1 hour ago");

    act(() => vi.advanceTimersByTime(100_000));
    expect(shown(justChecked)).toBe("2 minutes ago");

    act(() => vi.advanceTimersByTime(60 * 60_000));
    expect(shown(justChecked)).toBe("1 hour ago");
    expect(shown(hourAgo)).toBe("2 hours ago");
  });

  it("shares one timer among every time shown and stops it when the last one goes", () => {
    const view = renderTimes(["2026-12-17T09:59:00Z", "2026-12-17T09:30:00Z", "2026-12-16T10:00:00Z"]);
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("catches up at once when the window is shown again", () => {
    const value = "2026-12-17T09:59:50Z";
    renderTimes([value]);
    // A hidden window's timers may not have fired at all meanwhile.
    vi.setSystemTime(new Date(start.getTime() + 5 * 60_000));
    expect(shown(value)).toBe("just now");
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(shown(value)).toBe("5 minutes ago");
  });

  it("shows the fallback without a time, and keeps no timer for it", () => {
    render(<RelativeTime value={null} fallback="Not yet" />);
    expect(screen.getByText("Not yet")).toBeTruthy();
    expect(vi.getTimerCount()).toBe(0);
  });
});
