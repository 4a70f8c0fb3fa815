import { Building2, History, KeyRound, LayoutDashboard, Server, Settings, type LucideIcon } from "lucide-react";
import { NavLink } from "react-router";

import { cn } from "../components/ui/cn";
import { dragRegionProps } from "../lib/dragRegion";
import { plural } from "../lib/format";
import { usePublishedHeight } from "../lib/publishedHeight";
import { useOverview } from "../lib/queries";
import { UpdaterControl } from "./UpdaterControl";

type NavEntry = { label: string; path: string; icon: LucideIcon; end: boolean };

export const navGroups: Array<{ title: string; entries: NavEntry[] }> = [
  {
    title: "Monitor",
    entries: [
      { label: "Overview", path: "/", icon: LayoutDashboard, end: true },
      { label: "All Servers", path: "/servers", icon: Server, end: false },
      { label: "Health History", path: "/history", icon: History, end: true },
    ],
  },
  {
    title: "Manage",
    entries: [
      { label: "Companies", path: "/companies", icon: Building2, end: true },
      { label: "SSH Profiles", path: "/ssh", icon: KeyRound, end: true },
      { label: "Settings", path: "/settings", icon: Settings, end: true },
    ],
  },
];

function AttentionCount() {
  const overview = useOverview();
  const counts = overview.data?.counts;
  const count = counts ? counts.critical + counts.unreachable : 0;
  if (count <= 0) return null;
  return (
    <span
      aria-label={`${plural(count, "server needs", "servers need")} attention`}
      className="ml-auto min-w-5 rounded-full bg-status-critical px-1.5 text-center text-[11px] leading-5 font-semibold text-white"
    >
      {count}
    </span>
  );
}

// How tall the sidebar's foot is: the toasts stand just above it, over the empty end of the
// navigation, where they cover no control of the page.
export const sidebarFootVariable = "--cvn-sidebar-foot-height";
// Where the navigation's entries end: errors stand just below them, in the same empty part.
export const sidebarEntriesEndVariable = "--cvn-sidebar-entries-end";

export function Sidebar() {
  const foot = usePublishedHeight<HTMLDivElement>(sidebarFootVariable);
  const entries = usePublishedHeight<HTMLDivElement>(sidebarEntriesEndVariable, "bottom");
  return (
    <aside className="cvn-sidebar flex w-[220px] shrink-0 flex-col bg-sidebar">
      <div {...dragRegionProps} className="h-[52px] shrink-0" />
      <div {...dragRegionProps} className="flex items-center gap-2 px-4 pb-4">
        <img src="/logo.svg" alt="" width={24} height={24} />
        <span className="text-[13px] font-semibold">Corvane</span>
      </div>
      <nav aria-label="Main" className="flex-1 overflow-y-auto px-2">
        <div ref={entries} className="flex flex-col gap-4">
          {navGroups.map((group) => (
            <div key={group.title}>
              <div className="px-2 pb-1 text-[11px] font-semibold text-fg-muted">{group.title}</div>
              <ul className="flex flex-col gap-0.5">
                {group.entries.map(({ label, path, icon: Icon, end }) => (
                  <li key={path}>
                    <NavLink
                      to={path}
                      end={end}
                      className={({ isActive }) =>
                        cn(
                          "flex items-center gap-2 rounded-md px-2 py-1.5 text-[13px] text-fg no-underline",
                          isActive
                            ? "bg-black/10 font-medium dark:bg-white/10"
                            : "hover:bg-black/5 dark:hover:bg-white/5",
                        )
                      }
                    >
                      <Icon className="size-4 text-accent" aria-hidden />
                      {label}
                      {path === "/servers" && <AttentionCount />}
                    </NavLink>
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </div>
      </nav>
      <div ref={foot} className="flex flex-col gap-3 border-t border-line p-3">
        <p className="text-[11px] text-fg-muted">
          No background health checks. Servers are contacted only when you click <strong>Check</strong>.
        </p>
        <UpdaterControl />
      </div>
    </aside>
  );
}
