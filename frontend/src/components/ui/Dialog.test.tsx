// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { PageHeader } from "../PageHeader";
import { Dialog } from "./Dialog";
import { Menu, MenuItem } from "./Menu";

afterEach(cleanup);

// A page with its header, a button that opens a dialog and goes away when asked, and a menu whose
// item opens the same dialog.
function Page() {
  const [open, setOpen] = useState(false);
  const [opener, setOpener] = useState(true);
  return (
    <>
      <PageHeader title="Companies" />
      {opener && (
        <button type="button" onClick={() => setOpen(true)}>
          Add company
        </button>
      )}
      <Menu trigger={<button type="button">Manage Acme</button>}>
        <MenuItem onSelect={() => setOpen(true)}>Rename / colour</MenuItem>
      </Menu>
      <Dialog open={open} onOpenChange={setOpen} title="Add company">
        {/* A field that takes the focus itself, before the dialog's own focus handling runs. */}
        <input aria-label="Company name" autoFocus />
        <button type="button" onClick={() => setOpener(false)}>
          Remove the opener
        </button>
        <button type="button" onClick={() => setOpen(false)}>
          Cancel
        </button>
      </Dialog>
    </>
  );
}

const pressEscape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
const dialogGone = () => waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

describe("Dialog", () => {
  it("gives the focus back to the control that opened it, after Escape and after Cancel", async () => {
    render(<Page />);
    const opener = screen.getByRole("button", { name: "Add company" });
    for (const close of [pressEscape, () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))]) {
      act(() => opener.focus());
      fireEvent.click(opener);
      await screen.findByRole("dialog");
      await waitFor(() => expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true));
      close();
      await dialogGone();
      await waitFor(() => expect(document.activeElement).toBe(opener));
    }
  });

  it("gives it to the page heading when the opener has gone meanwhile", async () => {
    render(<Page />);
    const opener = screen.getByRole("button", { name: "Add company" });
    act(() => opener.focus());
    fireEvent.click(opener);
    fireEvent.click(await screen.findByRole("button", { name: "Remove the opener" }));
    pressEscape();
    await dialogGone();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Companies" })));
  });

  it("gives it to the menu's trigger when a menu item opened it", async () => {
    render(<Page />);
    const trigger = screen.getByRole("button", { name: "Manage Acme" });
    act(() => trigger.focus());
    fireEvent.keyDown(trigger, { key: "Enter" });
    const item = await screen.findByRole("menuitem", { name: "Rename / colour" });
    act(() => item.focus());
    fireEvent.keyDown(item, { key: "Enter" });
    await screen.findByRole("dialog");
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    await waitFor(() => expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true));
    pressEscape();
    await dialogGone();
    await waitFor(() => expect(document.activeElement).toBe(trigger));
  });
});
