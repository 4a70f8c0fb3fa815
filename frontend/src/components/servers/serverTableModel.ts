import type { HealthStatus, ServerListItem } from "../../lib/api";

export const PAGE_SIZE = 50;

export const statusFilters = [
  { key: "all", label: "All statuses" },
  { key: "problems", label: "Needs attention" },
  { key: "healthy", label: "Healthy" },
  { key: "warning", label: "Warning" },
  { key: "critical", label: "Critical" },
  { key: "unreachable", label: "Unreachable" },
  { key: "unknown", label: "Unknown" },
  { key: "stale", label: "Stale readings" },
  { key: "never", label: "Never checked" },
  { key: "not_configured", label: "SSH not configured" },
  { key: "missing", label: "Missing / archived in Dizoz" },
] as const;

export type StatusFilter = (typeof statusFilters)[number]["key"];

export type SortKey = "name" | "company" | "ip" | "health" | "cpu" | "memory" | "disk" | "uptime" | "lastChecked";
export type SortState = { key: SortKey; direction: 1 | -1 };

export type FilterState = {
  search: string;
  company: string;
  status: StatusFilter;
  showRevoked: boolean;
};

const healthOrder: Record<string, number> = {
  critical: 0,
  unreachable: 1,
  warning: 2,
  unknown: 3,
  healthy: 4,
} satisfies Record<HealthStatus, number>;
const NEVER_CHECKED_ORDER = 9;

export function hasSsh(server: ServerListItem): boolean {
  return server.ssh !== null && server.ssh !== undefined;
}

function haystack(server: ServerListItem): string {
  return [
    server.name,
    server.ipAddress,
    server.privateIpAddress,
    server.accountName,
    server.region,
    server.provider,
    server.ssh?.profileAlias,
    server.ssh?.connectionProfileName,
    ...server.sites.map((site) => site.name),
  ]
    .filter((part): part is string => typeof part === "string" && part !== "")
    .join(" ")
    .toLowerCase();
}

function keepsStatus(server: ServerListItem, status: StatusFilter): boolean {
  const { health } = server;
  const checked = !health.neverChecked;
  switch (status) {
    case "all":
      return true;
    case "problems":
      return (
        checked && (health.status === "critical" || health.status === "warning" || health.status === "unreachable")
      );
    case "stale":
      return health.stale;
    case "never":
      return health.neverChecked && hasSsh(server);
    case "not_configured":
      return !hasSsh(server);
    case "missing":
      return server.dizozState !== "active";
    default:
      return checked && health.status === status;
  }
}

const collator = new Intl.Collator();

// What filtering and sorting would otherwise work out for every server on each keystroke or click,
// kept for one list (the lists they are given are parts of it): search texts as they are first
// needed, and every server's rank by name once a sort needs one.
export class ServerIndex {
  private readonly texts = new Map<ServerListItem, string>();
  private ranks: Map<ServerListItem, number> | undefined;

  constructor(private readonly servers: readonly ServerListItem[]) {}

  searchText(server: ServerListItem): string {
    let text = this.texts.get(server);
    if (text === undefined) {
      text = haystack(server);
      this.texts.set(server, text);
    }
    return text;
  }

  // Works out every search text ahead of the first keystroke (the search box calls it on focus).
  prepareSearch(): void {
    for (const server of this.servers) this.searchText(server);
  }

  nameRank(server: ServerListItem): number {
    this.ranks ??= new Map(
      [...this.servers].sort((a, b) => collator.compare(a.name, b.name)).map((entry, rank) => [entry, rank]),
    );
    return this.ranks.get(server) ?? -1;
  }
}

export function filterServers(
  servers: ServerListItem[],
  filter: FilterState,
  index = new ServerIndex(servers),
): ServerListItem[] {
  const search = filter.search.trim().toLowerCase();
  return servers.filter((server) => {
    if (server.dizozState !== "active" && filter.status !== "missing") return false;
    if (server.revoked && !filter.showRevoked) return false;
    if (filter.company !== "all" && server.accountId !== filter.company) return false;
    if (search !== "" && !index.searchText(server).includes(search)) return false;
    return keepsStatus(server, filter.status);
  });
}

function sortValue(server: ServerListItem, key: SortKey): string | number {
  const { health } = server;
  switch (key) {
    case "name":
      return server.name.toLowerCase();
    case "company":
      return server.accountName.toLowerCase();
    case "ip":
      return server.ipAddress || server.privateIpAddress || "";
    case "health":
      return health.neverChecked ? NEVER_CHECKED_ORDER : (healthOrder[health.status] ?? healthOrder.unknown);
    case "cpu":
      return health.cpuPercent ?? -1;
    case "memory":
      return health.memPercent ?? -1;
    case "disk":
      return health.rootPercent ?? -1;
    case "uptime":
      return health.uptimeSeconds ?? -1;
    case "lastChecked":
      return health.lastCheckedAt ?? "";
  }
}

export function sortServers(
  servers: ServerListItem[],
  sort: SortState,
  index = new ServerIndex(servers),
): ServerListItem[] {
  return servers
    .map((server) => ({ server, value: sortValue(server, sort.key), rank: index.nameRank(server) }))
    .sort((a, b) => {
      if (a.value < b.value) return -sort.direction;
      if (a.value > b.value) return sort.direction;
      // Ties stay in name order whichever way the column runs.
      return a.rank - b.rank;
    })
    .map((entry) => entry.server);
}

// A list as sortServers orders it ascending by `key`, the other way round: its runs of equal values
// in reverse order, each run still in name order. A header's second click then costs no sort.
export function reverseSorted(ascending: readonly ServerListItem[], key: SortKey): ServerListItem[] {
  const out: ServerListItem[] = [];
  let end = ascending.length;
  while (end > 0) {
    const value = sortValue(ascending[end - 1], key);
    let start = end - 1;
    while (start > 0 && sortValue(ascending[start - 1], key) === value) start -= 1;
    for (let position = start; position < end; position += 1) out.push(ascending[position]);
    end = start;
  }
  return out;
}

export function nextSort(current: SortState, key: SortKey): SortState {
  if (current.key === key) return { key, direction: current.direction === 1 ? -1 : 1 };
  return { key, direction: 1 };
}

export function pageCount(rows: number): number {
  return Math.max(1, Math.ceil(rows / PAGE_SIZE));
}

export function visiblePage<T>(rows: T[], pageIndex: number): { page: number; rows: T[] } {
  const page = Math.min(pageIndex, pageCount(rows.length) - 1);
  return { page, rows: rows.slice(page * PAGE_SIZE, page * PAGE_SIZE + PAGE_SIZE) };
}

export function pruneSelection(selection: ReadonlySet<string>, rows: ServerListItem[]): Set<string> {
  const present = new Set(rows.map((row) => row.id));
  return new Set([...selection].filter((id) => present.has(id)));
}

export type PageCheck = boolean | "indeterminate";

export function pageCheckState(selection: ReadonlySet<string>, pageRows: ServerListItem[]): PageCheck {
  const selected = pageRows.filter((row) => selection.has(row.id)).length;
  if (pageRows.length > 0 && selected === pageRows.length) return true;
  return selected > 0 ? "indeterminate" : false;
}

export function togglePage(selection: ReadonlySet<string>, pageRows: ServerListItem[]): Set<string> {
  const next = new Set(selection);
  if (pageCheckState(selection, pageRows) === true) {
    for (const row of pageRows) next.delete(row.id);
  } else {
    for (const row of pageRows) next.add(row.id);
  }
  return next;
}

export const MAX_SSH_SESSIONS = 10;

export function openSshTooltip(withSsh: number): string {
  if (withSsh === 0) return "None of the selected servers has SSH configured.";
  if (withSsh > MAX_SSH_SESSIONS) return `Select at most ${MAX_SSH_SESSIONS} servers to open SSH sessions.`;
  return "Opens one interactive SSH session per server in your terminal app (Settings → Terminal).";
}

export const SHOW_REVOKED_KEY = "cvn-show-revoked";

export function readShowRevoked(): boolean {
  try {
    return globalThis.localStorage?.getItem(SHOW_REVOKED_KEY) === "1";
  } catch {
    return false;
  }
}

export function writeShowRevoked(value: boolean): void {
  try {
    globalThis.localStorage?.setItem(SHOW_REVOKED_KEY, value ? "1" : "0");
  } catch {
    // Not remembered; the page works on.
  }
}
