import { useLayoutEffect, useRef, type ReactNode } from "react";

import { dragRegionProps } from "../lib/dragRegion";
import { pageHeadingProps } from "./ui/Dialog";

export type PageHeaderProps = {
  title: ReactNode;
  description?: ReactNode;
  leading?: ReactNode;
  accessory?: ReactNode;
  actions?: ReactNode;
};

// Where the header ends in the window, for the toasts that sit below its actions.
export const pageHeaderBottomVariable = "--cvn-page-header-bottom";

// The header keeps its place while the page scrolls; it moves only when the area above it (the demo
// banner) or the page area changes size.
function usePublishedBottom() {
  const header = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const node = header.current;
    if (!node) return;
    const root = node.ownerDocument.documentElement;
    const publish = () => root.style.setProperty(pageHeaderBottomVariable, `${Math.round(node.getBoundingClientRect().bottom)}px`);
    publish();
    const observer = new ResizeObserver(publish);
    observer.observe(node);
    const area = node.closest("main");
    if (area) observer.observe(area);
    return () => {
      observer.disconnect();
      root.style.removeProperty(pageHeaderBottomVariable);
    };
  }, []);
  return header;
}

export function PageHeader({ title, description, leading, accessory, actions }: PageHeaderProps) {
  const header = usePublishedBottom();
  return (
    <header
      ref={header}
      {...dragRegionProps}
      className="sticky top-0 z-20 -mx-6 mb-6 flex min-h-[58px] items-center gap-3 border-b border-line px-6 py-2.5 backdrop-blur-[20px] backdrop-saturate-[1.8] lg:-mx-8 lg:px-8 2xl:-mx-10 2xl:px-10"
      style={{ background: "color-mix(in srgb, var(--cvn-bg) 82%, transparent)" }}
    >
      {leading}
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <h1 {...pageHeadingProps} className="truncate text-[15px] font-semibold">
            {title}
          </h1>
          {accessory}
        </div>
        {description && <p className="truncate text-xs text-fg-secondary">{description}</p>}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
    </header>
  );
}
