// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installFocusKeeper } from "./focus";

let uninstall: () => void = () => undefined;
beforeEach(() => {
  uninstall = installFocusKeeper();
});
afterEach(() => {
  cleanup();
  uninstall();
});

// A page with its heading and a bar whose buttons go away when used.
function Page() {
  const [archived, setArchived] = useState(false);
  const [bar, setBar] = useState(true);
  return (
    <main>
      <h1 data-page-heading="" tabIndex={-1}>
        All Servers
      </h1>
      {bar && (
        <div>
          <span>Servers that no longer exist in Dizoz.</span>
          {!archived && (
            <button type="button" onClick={() => setArchived(true)}>
              Archive all
            </button>
          )}
          <button type="button">Delete all local records</button>
          <button type="button" onClick={() => setBar(false)}>
            Done
          </button>
        </div>
      )}
      <p>Plain text</p>
    </main>
  );
}

const button = (name: string) => screen.getByRole("button", { name });

function press(name: string) {
  act(() => button(name).focus());
  fireEvent.click(button(name));
}

describe("the focus keeper", () => {
  it("moves the focus of a control that went away to the next control left beside it", async () => {
    render(<Page />);
    press("Archive all");
    await waitFor(() => expect(document.activeElement).toBe(button("Delete all local records")));
  });

  it("moves it to the page's heading when the whole part around it went away", async () => {
    render(<Page />);
    press("Done");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "All Servers" })));
  });

  it("leaves the focus alone once the user pressed elsewhere", async () => {
    render(<Page />);
    act(() => button("Archive all").focus());
    fireEvent.pointerDown(screen.getByText("Plain text"));
    act(() => button("Archive all").blur());
    fireEvent.click(button("Archive all"));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Archive all" })).toBeNull());
    expect(document.activeElement).toBe(document.body);
  });
});
