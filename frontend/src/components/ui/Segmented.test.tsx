// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { ColourSwatches } from "../companies/ColourSwatches";
import { companyColours } from "../companies/companyModel";
import { Segmented } from "./Segmented";

afterEach(cleanup);

const themes = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
] as const;

function Theme() {
  const [theme, setTheme] = useState<(typeof themes)[number]["value"]>("light");
  return <Segmented label="Theme" value={theme} options={themes} onValueChange={setTheme} />;
}

function Colours() {
  const [colour, setColour] = useState<string>(companyColours[0]);
  return <ColourSwatches value={colour} onChange={setColour} />;
}

const label = (node: Element | null | undefined) => node?.textContent || node?.getAttribute("aria-label");
const checked = () => screen.getAllByRole("radio").find((radio) => radio.getAttribute("aria-checked") === "true");

describe("radio groups", () => {
  it.each([
    ["Theme", () => <Theme />, "Light", "Dark"],
    ["Company colour", () => <Colours />, companyColours[0], companyColours[1]],
  ])(
    "%s is one Tab stop that enters at the chosen option; the arrow keys move the choice",
    async (name, draw, first, next) => {
      render(draw());
      const group = screen.getByRole("radiogroup", { name });
      // The group takes the Tab and hands it to the chosen option; the options are no stops of their own.
      const optionStops = () => screen.getAllByRole("radio").filter((node) => node.getAttribute("tabindex") === "0");
      expect(group.getAttribute("tabindex")).toBe("0");
      expect(optionStops()).toEqual([]);
      expect(label(checked())).toBe(first);

      act(() => group.focus());
      expect(document.activeElement).toBe(checked());
      fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
      await waitFor(() => expect(label(document.activeElement)).toBe(next));
      fireEvent.keyUp(document.activeElement!, { key: "ArrowRight" });
      expect(checked()).toBe(document.activeElement);
      expect(optionStops()).toEqual([document.activeElement]);
    },
  );
});
