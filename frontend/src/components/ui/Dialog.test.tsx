// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { PageHeader } from "../PageHeader";
import { Button } from "./Button";
import { Dialog, DialogFooter } from "./Dialog";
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

  it.each([
    {
      kind: "a form",
      body: (
        <>
          <p>Name the profile.</p>
          <input aria-label="Profile name" />
          <DialogFooter>
            <Button>Cancel</Button>
            <Button variant="primary">Save</Button>
          </DialogFooter>
        </>
      ),
      focused: "Profile name",
      role: "textbox",
    },
    {
      kind: "a question",
      body: (
        <DialogFooter>
          <Button>Cancel</Button>
          <Button variant="primary">Scan</Button>
        </DialogFooter>
      ),
      focused: "Scan",
      role: "button",
    },
    {
      kind: "a destructive question",
      body: (
        <DialogFooter>
          <Button>Cancel</Button>
          <Button variant="danger">Delete permanently</Button>
        </DialogFooter>
      ),
      focused: "Cancel",
      role: "button",
    },
    {
      kind: "a question that cannot be taken back",
      irreversible: true,
      body: (
        <DialogFooter>
          <Button variant="ghost">Cancel</Button>
          <Button variant="primary">Scan now</Button>
        </DialogFooter>
      ),
      focused: "Cancel",
      role: "button",
    },
  ])("opens $kind on $focused, not on its Close button", async ({ body, focused, role, irreversible }) => {
    render(
      <Dialog open onOpenChange={() => undefined} title="A dialog" irreversible={irreversible}>
        {body}
      </Dialog>,
    );
    const dialog = await screen.findByRole("dialog");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole(role, { name: focused })));
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it("a dialog opened from another gives the focus back to the page control that opened the first", async () => {
    function Chain() {
      const [open, setOpen] = useState<"none" | "new" | "apply">("none");
      const close = (next: boolean) => !next && setOpen("none");
      return (
        <>
          <PageHeader title="SSH Profiles" />
          <Button onClick={() => setOpen("new")}>New profile</Button>
          {open === "new" && (
            <Dialog open onOpenChange={close} title="New profile">
              <input aria-label="Profile name" />
              <DialogFooter>
                {/* Saving closes this dialog and opens the next in one step. */}
                <Button variant="primary" onClick={() => setOpen("apply")}>
                  Save
                </Button>
              </DialogFooter>
            </Dialog>
          )}
          {open === "apply" && (
            <Dialog open onOpenChange={close} title="Apply profile">
              <DialogFooter>
                <Button onClick={() => setOpen("none")}>Not now</Button>
                <Button variant="primary">Apply</Button>
              </DialogFooter>
            </Dialog>
          )}
        </>
      );
    }
    render(<Chain />);
    const opener = screen.getByRole("button", { name: "New profile" });
    act(() => opener.focus());
    fireEvent.click(opener);
    const save = await screen.findByRole("button", { name: "Save" });
    act(() => save.focus());
    fireEvent.click(save);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Apply" })));
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await dialogGone();
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });
});
