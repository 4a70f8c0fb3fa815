// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Button } from "./Button";

afterEach(cleanup);

describe("Button", () => {
  it.each([
    { change: "turns busy", props: { loading: true } },
    { change: "becomes unavailable", props: { disabled: true } },
  ])("keeps the focus when it $change under it, refuses to act, and is disabled once left", ({ props }) => {
    const clicked = vi.fn();
    const submitted = vi.fn((event: Event) => event.preventDefault());
    const page = (extra: object) => (
      <form onSubmit={(event) => submitted(event.nativeEvent)}>
        <Button type="submit" onClick={clicked} {...extra}>
          Save
        </Button>
        <Button>Next</Button>
      </form>
    );
    const view = render(page({}));
    const save = screen.getByRole("button", { name: "Save" });
    act(() => save.focus());
    view.rerender(page(props));

    expect(document.activeElement).toBe(save);
    expect(save.getAttribute("aria-disabled")).toBe("true");
    expect(save.getAttribute("aria-busy")).toBe(props.loading ? "true" : null);
    fireEvent.click(save);
    expect(clicked).not.toHaveBeenCalled();
    expect(submitted).not.toHaveBeenCalled();

    act(() => screen.getByRole("button", { name: "Next" }).focus());
    // Busy, it stays reachable; merely unavailable, the keyboard passes it by.
    expect((save as HTMLButtonElement).disabled).toBe(!props.loading);
  });
});
