import type { ReactNode } from "react";

import { dragRegionProps } from "../frame/dragRegion";

export type PageHeaderProps = {
  title: ReactNode;
  description?: ReactNode;
  leading?: ReactNode;
  accessory?: ReactNode;
  actions?: ReactNode;
};

export function PageHeader({ title, description, leading, accessory, actions }: PageHeaderProps) {
  return (
    <header
      {...dragRegionProps}
      className="sticky top-0 z-20 -mx-6 mb-6 flex min-h-[58px] items-center gap-3 border-b border-line px-6 py-2.5 backdrop-blur-[20px] backdrop-saturate-[1.8] lg:-mx-8 lg:px-8 2xl:-mx-10 2xl:px-10"
      style={{ background: "color-mix(in srgb, var(--cvn-bg) 82%, transparent)" }}
    >
      {leading}
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <h1 className="truncate text-[15px] font-semibold">{title}</h1>
          {accessory}
        </div>
        {description && <p className="truncate text-xs text-fg-secondary">{description}</p>}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
    </header>
  );
}
