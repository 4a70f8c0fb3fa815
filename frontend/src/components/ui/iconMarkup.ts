import type { LucideIcon } from "lucide-react";
import type { ReactElement } from "react";

type IconChild = readonly [tag: string, attributes: Readonly<Record<string, string | number>>];
type IconData = { name?: string; aliases?: readonly string[]; size?: number; node: readonly IconChild[] };

// A lucide icon component renders its drawing's data as the `icon` prop of the element it returns.
function iconData(icon: LucideIcon): IconData {
  const { render } = icon as unknown as { render: (props: object, ref: null) => ReactElement<{ icon: IconData }> };
  return render({}, null).props.icon;
}

const markupEntities: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// A text as markup that reads as the same text, in an element or an attribute.
export function escapeMarkup(text: string): string {
  return text.replace(/[&<>"']/g, (char) => markupEntities[char]);
}

function build({ name, aliases = [], size = 24, node }: IconData, className: string): string {
  // As lucide names them, each class once.
  const named = [name, ...aliases].filter(Boolean).map((part) => `lucide-${part}`);
  const classes = [...new Set(["lucide", ...named, ...className.split(" ")])].filter(Boolean).join(" ");
  const children = node
    .map(([tag, attributes]) => {
      const drawn = Object.entries(attributes)
        .filter(([attribute]) => attribute !== "key")
        .map(([attribute, value]) => ` ${attribute}="${escapeMarkup(String(value))}"`)
        .join("");
      return `<${tag}${drawn}></${tag}>`;
    })
    .join("");
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 ${size} ${size}" fill="none" ` +
    `stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" class="${escapeMarkup(classes)}" ` +
    `aria-hidden="true">${children}</svg>`
  );
}

const built = new Map<LucideIcon, Map<string, string>>();

// The SVG an icon component draws with these classes, hidden from screen readers, as markup: a
// table row sets it in one step instead of building the icon's elements one by one.
export function iconMarkup(icon: LucideIcon, className: string): string {
  let byClass = built.get(icon);
  if (!byClass) built.set(icon, (byClass = new Map()));
  let markup = byClass.get(className);
  if (markup === undefined) byClass.set(className, (markup = build(iconData(icon), className)));
  return markup;
}
