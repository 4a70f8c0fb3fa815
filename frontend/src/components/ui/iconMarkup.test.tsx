// @vitest-environment happy-dom
import { render } from "@testing-library/react";
import {
  AlertOctagon,
  AlertTriangle,
  CheckCircle2,
  Clock,
  HelpCircle,
  MoreHorizontal,
  Plug,
  WifiOff,
} from "lucide-react";
import { describe, expect, it } from "vitest";

import { escapeMarkup, iconMarkup } from "./iconMarkup";

const nodeOf = (markup: string) => {
  const host = document.createElement("div");
  host.innerHTML = markup;
  return host.firstElementChild;
};

describe("iconMarkup", () => {
  // Every icon the server rows set as markup, against what the icon component itself draws.
  it.each([
    ["CheckCircle2", CheckCircle2, "size-3"],
    ["AlertTriangle", AlertTriangle, "size-3.5"],
    ["AlertOctagon", AlertOctagon, "size-3"],
    ["WifiOff", WifiOff, "size-3"],
    ["HelpCircle", HelpCircle, "size-3"],
    ["Clock", Clock, "size-3"],
    ["Plug", Plug, "size-3"],
    ["MoreHorizontal", MoreHorizontal, "size-4"],
  ])("%s draws what the component draws", (_name, Icon, className) => {
    const { container } = render(<Icon className={className} aria-hidden />);
    const drawn = container.firstElementChild;
    const markup = nodeOf(iconMarkup(Icon, className));
    expect(markup?.namespaceURI).toBe("http://www.w3.org/2000/svg");
    expect(markup?.outerHTML.length).toBe(drawn?.outerHTML.length);
    expect(markup?.isEqualNode(drawn)).toBe(true);
  });

  it("gives each class list its own markup", () => {
    expect(iconMarkup(Clock, "size-3")).toContain('class="lucide lucide-clock size-3"');
    expect(iconMarkup(Clock, "size-4 text-fg")).toContain('class="lucide lucide-clock size-4 text-fg"');
    expect(iconMarkup(Clock, "size-3")).toBe(iconMarkup(Clock, "size-3"));
  });
});

describe("escapeMarkup", () => {
  it.each([
    ["plain", "plain"],
    ['<img src=x onerror="alert(1)">', "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"],
    ["Tom & Jerry's", "Tom &amp; Jerry&#39;s"],
    ["&amp;", "&amp;amp;"],
  ])("%o reads as the same text", (text, escaped) => {
    expect(escapeMarkup(text)).toBe(escaped);
    const host = document.createElement("span");
    host.innerHTML = escapeMarkup(text);
    expect(host.textContent).toBe(text);
    expect(host.children.length).toBe(0);
  });
});
