// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Menu, MenuItem } from "./Menu";

afterEach(cleanup);

function renderMenu(onSelect = vi.fn()) {
  render(
    <Menu trigger={<button type="button">Actions for web-1</button>}>
      <MenuItem onSelect={onSelect}>Open details</MenuItem>
      <MenuItem>Configure SSH</MenuItem>
    </Menu>,
  );
  return screen.getByRole("button", { name: "Actions for web-1" });
}

describe("Menu", () => {
  it("opens from the keyboard on the trigger it was given and gives the focus back to it", async () => {
    const trigger = renderMenu();
    expect(trigger.getAttribute("aria-haspopup")).toBe("menu");
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    act(() => trigger.focus());
    fireEvent.keyDown(trigger, { key: "Enter" });
    const menu = await screen.findByRole("menu");
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(trigger.getAttribute("aria-controls")).toBe(menu.id);
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Open details", "Configure SSH"]);
    fireEvent.keyDown(document.activeElement ?? menu, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    expect(document.activeElement).toBe(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
  });

  it("opens on the very first press of a trigger the pointer never crossed, and runs the chosen item", async () => {
    const onSelect = vi.fn();
    const trigger = renderMenu(onSelect);
    fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: "mouse" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Open details" }));
    expect(onSelect).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    expect(screen.getByRole("button", { name: "Actions for web-1" })).toBe(trigger);
  });

  it("closes when its trigger stays for another owner, and then opens with that owner's items", async () => {
    const menuFor = (owner: string) => (
      <Menu owner={owner} trigger={<button type="button">{`Actions for ${owner}`}</button>}>
        <MenuItem>{`Open ${owner}`}</MenuItem>
      </Menu>
    );
    const { rerender } = render(menuFor("web-1"));
    const trigger = screen.getByRole("button", { name: "Actions for web-1" });
    fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: "mouse" });
    expect(await screen.findByRole("menuitem", { name: "Open web-1" })).toBeTruthy();
    rerender(menuFor("web-2"));
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    const same = screen.getByRole("button", { name: "Actions for web-2" });
    expect(same).toBe(trigger);
    expect(same.getAttribute("aria-expanded")).toBe("false");
    expect(same.getAttribute("data-state")).toBe("closed");
    expect(same.hasAttribute("aria-controls")).toBe(false);
    fireEvent.pointerDown(same, { button: 0, ctrlKey: false, pointerType: "mouse" });
    expect(await screen.findByRole("menuitem", { name: "Open web-2" })).toBeTruthy();
    expect(same.getAttribute("aria-expanded")).toBe("true");
  });
});
