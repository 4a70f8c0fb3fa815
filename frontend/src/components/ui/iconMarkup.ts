import type { LucideIcon } from "lucide-react";
import type { ReactElement } from "react";

type IconChild = readonly [tag: string, attributes: Readonly<Record<string, string | number>>];
type IconData = { name?: string; aliases?: readonly string[]; size?: number; node: readonly IconChild[] };

// A lucide icon component renders its drawing's data as the `icon` prop of the element it returns.
function iconData(icon: LucideIcon): IconData {
  const { render } = icon as unknown as { render: (props: object, ref: null) => ReactElement<{ icon: IconData }> };
  return render({}, null).props.icon;
}

export function escapeMarkup(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

function build({ name, aliases = [], size = 24, node }: IconData, className: string): string {
  const classes = ["lucide", ...(name ? [name] : []).concat(aliases).map((part) => `lucide-${part}`), ...className.split(" ")]
    .filter((part, index, all) => part !== "" && all.indexOf(part) === index)
    .join(" ");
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
