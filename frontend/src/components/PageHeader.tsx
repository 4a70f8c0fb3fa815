import type { ReactNode } from "react";

import { dragRegionProps } from "../lib/dragRegion";
import { usePublishedHeight } from "../lib/publishedHeight";
import { pageHeadingProps } from "./ui/Dialog";

export type PageHeaderProps = {
  title: ReactNode;
  description?: ReactNode;
  leading?: ReactNode;
  accessory?: ReactNode;
  actions?: ReactNode;
};

// How tall the header is, for the page area to bring scrolled-to elements in below it.
export const pageHeaderHeightVariable = "--cvn-page-header-height";

export function PageHeader({ title, description, leading, accessory, actions }: PageHeaderProps) {
  const header = usePublishedHeight<HTMLElement>(pageHeaderHeightVariable);
  return (
    <header
      ref={header}
      {...dragRegionProps}
      // Opaque: the web view draws no backdrop blur, and text scrolling under a see-through header
      // would show through its title.
      className="sticky top-0 z-20 -mx-6 mb-6 flex min-h-[58px] items-center gap-3 border-b border-line bg-page px-6 py-2.5 lg:-mx-8 lg:px-8 2xl:-mx-10 2xl:px-10"
    >
      {leading}
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <h1 {...pageHeadingProps} className="truncate text-[15px] font-semibold">
            {title}
          </h1>
          {accessory}
        </div>
        {/* A narrow window gives the description a second line; a cut word would hide its sense. */}
        {description && <p className="text-xs text-fg-secondary">{description}</p>}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
    </header>
  );
}
