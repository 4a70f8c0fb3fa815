import { AlertTriangle, ArrowDown, ArrowUp, ChevronLeft, ChevronRight, Search, Terminal, Activity } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";

import { useOpenSsh, useStartCheck } from "../../lib/actions";
import { api, type ServerListItem, type Thresholds } from "../../lib/api";
import { formatUptime, plural } from "../../lib/format";
import { useMediaQuery } from "../../lib/mediaQuery";
import { useThresholds } from "../../lib/thresholds";
import { CompanyBadge, HealthCell, MetricBar, RelativeTime } from "../StatusPieces";
import { CompanySelect } from "../CompanySelect";
import { CopyButton } from "../CopyButton";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { Input, NativeSelect } from "../ui/Input";
import { Checkbox } from "../ui/Toggles";
import { Tooltip } from "../ui/Tooltip";
import { DizozStateBadge } from "./DizozStateBadge";
import { RemovedServersBar } from "./RemovedServersBar";
import { RowDeleteDialog, ServerRowActions } from "./ServerRowActions";
import {
  MAX_SSH_SESSIONS,
  ServerIndex,
  filterServers,
  hasSsh,
  nextSort,
  openSshTooltip,
  pageCheckState,
  pageCount,
  readShowRevoked,
  reverseSorted,
  sortServers,
  statusFilters,
  togglePage,
  visiblePage,
  writeShowRevoked,
  type SortKey,
  type SortState,
  type StatusFilter,
} from "./serverTableModel";

// The width from which the uptime column shows (the 2xl breakpoint).
const WIDE_WINDOW = "(min-width: 96rem)";

// No row is lower than this, so this many rows fill the window's height whatever they hold.
const LOWEST_ROW_PX = 40;

// A table's first draw holds only the rows the window can show; the rest of the page joins them
// from the frame after the one that draws them, so the first screen waits for no work on rows
// below it, neither before its frame nor right behind it, while that frame is still being handed
// over. Null once every row of the page is drawn.
function useFirstDrawLimit(): number | null {
  const [limit, setLimit] = useState<number | null>(() =>
    Math.max(1, Math.ceil(globalThis.innerHeight / LOWEST_ROW_PX)),
  );
  useEffect(() => {
    if (limit === null) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setLimit(null));
    });
    return () => cancelAnimationFrame(frame);
  }, [limit]);
  return limit;
}

export type ServersTableProps = { servers: ServerListItem[]; initialStatus?: StatusFilter; compact?: boolean };

function SortHeader({
  label,
  column,
  sort,
  onSort,
  className,
}: {
  label: string;
  column: SortKey;
  sort: SortState;
  onSort: (key: SortKey) => void;
  className?: string;
}) {
  const active = sort.key === column;
  return (
    <th
      aria-sort={active ? (sort.direction === 1 ? "ascending" : "descending") : "none"}
      className={cn("px-2 py-2 text-left font-medium", className)}
    >
      <button type="button" onClick={() => onSort(column)} className="inline-flex items-center gap-1 hover:text-fg">
        {label}
        {active &&
          (sort.direction === 1 ? (
            <ArrowUp className="size-3" aria-hidden />
          ) : (
            <ArrowDown className="size-3" aria-hidden />
          ))}
      </button>
    </th>
  );
}

function sshTarget(server: ServerListItem): string {
  const ssh = server.ssh;
  if (!ssh) return "No SSH";
  if (ssh.connectionProfileName) return ssh.connectionProfileName;
  if (ssh.profileAlias) return ssh.profileAlias;
  return ssh.username ? `${ssh.username}@${ssh.host ?? ""}` : (ssh.host ?? "");
}

function ConnectionCell({ server, copyIcon }: { server: ServerListItem; copyIcon: boolean }) {
  return (
    <div className="flex min-w-0 flex-col gap-0.5">
      {server.ipAddress ? (
        <CopyButton value={server.ipAddress} icon={copyIcon} />
      ) : server.privateIpAddress ? (
        <Tooltip content="Private IP only — VPN or jump host required">
          <span className="inline-flex items-center gap-1">
            <CopyButton value={server.privateIpAddress} icon={copyIcon} />
            <span className="text-[11px] text-fg-muted">(private)</span>
          </span>
        </Tooltip>
      ) : (
        <span className="text-fg-muted">—</span>
      )}
      <span className={cn("truncate text-[11px]", server.ssh ? "text-fg-secondary" : "text-fg-muted")}>
        {sshTarget(server)}
      </span>
    </div>
  );
}

type ServerRowProps = {
  server: ServerListItem;
  // Its place among the table's rows, the header row first.
  rowIndex: number;
  selected: boolean;
  thresholds: Thresholds;
  uptimeShown: boolean;
  onOpen: (id: string) => void;
  onToggle: (id: string) => void;
  onDelete: (server: ServerListItem) => void;
};

const ServerRow = memo(function ServerRow({
  server,
  rowIndex,
  selected,
  thresholds,
  uptimeShown,
  onOpen,
  onToggle,
  onDelete,
}: ServerRowProps) {
  // The copy icon only shows under the pointer: it mounts once the pointer first reaches the row.
  const [pointed, setPointed] = useState(false);
  const faded = server.health.stale || server.health.lastAttemptSuccessful === false;
  const place =
    server.sites.length > 0
      ? server.sites.map((site) => site.name).join(", ")
      : [server.provider, server.region].filter(Boolean).join(" · ");
  // The row's background is a variable, for the dimmed metric fills and the badges' tints to mix with.
  return (
    <tr
      data-testid="server-row"
      aria-rowindex={rowIndex}
      aria-selected={selected}
      onPointerEnter={pointed ? undefined : () => setPointed(true)}
      onDoubleClick={() => onOpen(server.id)}
      className={cn(
        "group cvn-row border-b border-line bg-(--cvn-row-bg) last:border-0 hover:[--cvn-row-bg:var(--cvn-surface-2)]",
        selected
          ? "[--cvn-row-bg:color-mix(in_srgb,var(--cvn-accent)_10%,var(--cvn-surface))]"
          : "[--cvn-row-bg:var(--cvn-surface)]",
      )}
    >
      <td className="px-3 py-2">
        <Checkbox aria-label={`Select ${server.name}`} checked={selected} onCheckedChange={() => onToggle(server.id)} />
      </td>
      <td className="max-w-[260px] px-2 py-2">
        <div className="flex items-center gap-1.5">
          <button
            type="button"
            onClick={() => onOpen(server.id)}
            className="truncate font-medium text-accent hover:underline"
          >
            {server.name}
          </button>
          <DizozStateBadge server={server} hideReady />
        </div>
        {place && <div className="truncate text-[11px] text-fg-secondary">{place}</div>}
      </td>
      <td className="px-2 py-2">
        <CompanyBadge name={server.accountName} color={server.accountColor} />
      </td>
      <td className="max-w-[200px] px-2 py-2">
        <ConnectionCell server={server} copyIcon={pointed} />
      </td>
      <td className="px-2 py-2">
        <HealthCell health={server.health} hasSsh={hasSsh(server)} />
      </td>
      <td className="px-2 py-2">
        <MetricBar
          label="CPU"
          value={server.health.cpuPercent}
          warning={thresholds.cpuWarning}
          critical={thresholds.cpuCritical}
          stale={faded}
        />
      </td>
      <td className="px-2 py-2">
        <MetricBar
          label="Memory"
          value={server.health.memPercent}
          warning={thresholds.memoryWarning}
          critical={thresholds.memoryCritical}
          stale={faded}
        />
      </td>
      <td className="px-2 py-2">
        <MetricBar
          label="Root disk"
          value={server.health.rootPercent}
          warning={thresholds.diskWarning}
          critical={thresholds.diskCritical}
          stale={faded}
        />
      </td>
      {uptimeShown && <td className="hidden px-2 py-2 2xl:table-cell">{formatUptime(server.health.uptimeSeconds)}</td>}
      <td className="px-2 py-2 text-xs">
        <RelativeTime value={server.health.lastCheckedAt} />
      </td>
      <td className="px-2 py-2">
        <ServerRowActions server={server} onDelete={onDelete} />
      </td>
    </tr>
  );
});

// A note that servers went from Dizoz, with the way to review them.
function MissingServersNotice({ count, onReview }: { count: number; onReview: () => void }) {
  return (
    <div role="status" className="tone-status-warning tone-tinted flex items-center gap-2 rounded-lg p-3 text-[13px]">
      <AlertTriangle className="size-4 shrink-0" aria-hidden />
      <span className="min-w-0 flex-1 text-fg">
        {count === 1
          ? "1 server was removed from Dizoz. It's hidden and no longer checked; history is kept until you remove it."
          : `${count} servers were removed from Dizoz. They're hidden and no longer checked; history is kept until you remove them.`}
      </span>
      <Button size="sm" onClick={onReview}>
        Review
      </Button>
    </div>
  );
}

// The header row: the page's selection box and a sorting header per column.
function TableHead({
  sort,
  pageState,
  uptimeShown,
  onSort,
  onTogglePage,
}: {
  sort: SortState;
  pageState: ReturnType<typeof pageCheckState>;
  uptimeShown: boolean;
  onSort: (key: SortState["key"]) => void;
  onTogglePage: () => void;
}) {
  return (
    <thead className="border-b border-line text-xs text-fg-secondary">
      <tr aria-rowindex={1}>
        <th className="w-8 px-3 py-2">
          <Checkbox aria-label="Select all visible servers" checked={pageState} onCheckedChange={onTogglePage} />
        </th>
        <SortHeader label="Server" column="name" sort={sort} onSort={onSort} />
        <SortHeader label="Company" column="company" sort={sort} onSort={onSort} />
        <SortHeader label="Connection" column="ip" sort={sort} onSort={onSort} />
        <SortHeader label="Health" column="health" sort={sort} onSort={onSort} />
        <SortHeader label="CPU" column="cpu" sort={sort} onSort={onSort} />
        <SortHeader label="Memory" column="memory" sort={sort} onSort={onSort} />
        <SortHeader label="Root disk" column="disk" sort={sort} onSort={onSort} />
        {uptimeShown && (
          <SortHeader label="Uptime" column="uptime" sort={sort} onSort={onSort} className="hidden 2xl:table-cell" />
        )}
        <SortHeader label="Checked" column="lastChecked" sort={sort} onSort={onSort} />
        <th className="w-8" aria-label="Actions" />
      </tr>
    </thead>
  );
}

// What the filters leave and what is selected, and the pager.
function TableFooter({
  shown,
  total,
  selected,
  revokedHidden,
  page,
  pages,
  onPage,
}: {
  shown: number;
  total: number;
  // Null while nothing is selected.
  selected: number | null;
  revokedHidden: number;
  page: number;
  pages: number;
  onPage: (page: number) => void;
}) {
  return (
    <div className="flex items-center gap-3 text-xs text-fg-secondary">
      <span data-testid="servers-footer">
        {`${shown} of ${plural(total, "server")}`}
        {selected !== null && ` · ${selected} selected`}
        {revokedHidden > 0 && ` · ${revokedHidden} revoked hidden`}
      </span>
      {pages > 1 && (
        <div className="ml-auto flex items-center gap-2">
          <Button
            size="icon-sm"
            variant="ghost"
            aria-label="Previous page"
            disabled={page === 0}
            onClick={() => onPage(page - 1)}
          >
            <ChevronLeft className="size-4" aria-hidden />
          </Button>
          <span>{`Page ${page + 1} / ${pages}`}</span>
          <Button
            size="icon-sm"
            variant="ghost"
            aria-label="Next page"
            disabled={page >= pages - 1}
            onClick={() => onPage(page + 1)}
          >
            <ChevronRight className="size-4" aria-hidden />
          </Button>
        </div>
      )}
    </div>
  );
}

// What the selected servers can be given: a check, or SSH sessions for those that have SSH settings.
function SelectionActions({
  selected,
  startCheck,
  openSsh,
}: {
  selected: ServerListItem[];
  startCheck: ReturnType<typeof useStartCheck>;
  openSsh: ReturnType<typeof useOpenSsh>;
}) {
  const sshIds = selected.filter(hasSsh).map((server) => server.id);
  return (
    <div className="ml-auto flex items-center gap-2">
      <Button
        variant="primary"
        size="sm"
        loading={startCheck.isPending}
        onClick={() => startCheck.mutate(() => api.checkSelectedHealth(selected.map((server) => server.id)))}
      >
        <Activity className="size-3.5" aria-hidden />
        Check Selected ({selected.length})
      </Button>
      <Tooltip content={openSshTooltip(sshIds.length)}>
        {/* The wrapper keeps the tooltip working on a disabled button. */}
        <span tabIndex={sshIds.length === 0 || sshIds.length > MAX_SSH_SESSIONS ? 0 : undefined}>
          <Button
            size="sm"
            disabled={sshIds.length === 0 || sshIds.length > MAX_SSH_SESSIONS}
            loading={openSsh.isPending}
            onClick={() => openSsh.mutate(sshIds)}
          >
            <Terminal className="size-3.5" aria-hidden />
            Open SSH ({sshIds.length})
          </Button>
        </span>
      </Tooltip>
    </div>
  );
}

type TableFiltersProps = {
  search: string;
  company: string;
  status: StatusFilter;
  // How many active servers are revoked: the switch that shows them is offered only when some are.
  revokedActive: number;
  showRevoked: boolean;
  onSearch: (search: string) => void;
  onSearchFocus: () => void;
  onCompany: (company: string) => void;
  onStatus: (status: StatusFilter) => void;
  onShowRevoked: (shown: boolean) => void;
};

function TableFilters(props: TableFiltersProps) {
  const { search, company, status, revokedActive, showRevoked } = props;
  const { onSearch, onSearchFocus, onCompany, onStatus, onShowRevoked } = props;
  return (
    <>
      <div className="relative w-64">
        <Search className="pointer-events-none absolute top-2 left-2 size-4 text-fg-muted" aria-hidden />
        <Input
          aria-label="Search servers"
          placeholder="Search name, IP, site, alias…"
          value={search}
          onFocus={onSearchFocus}
          onChange={(event) => onSearch(event.target.value)}
          className="pl-8"
        />
      </div>
      <CompanySelect aria-label="Company" value={company} onChange={onCompany} />
      <NativeSelect
        aria-label="Health status"
        value={status}
        onChange={(event) => onStatus(event.target.value as StatusFilter)}
      >
        {statusFilters.map((option) => (
          <option key={option.key} value={option.key}>
            {option.label}
          </option>
        ))}
      </NativeSelect>
      {revokedActive > 0 && (
        <label className="inline-flex items-center gap-1.5 text-xs text-fg-secondary">
          <Checkbox checked={showRevoked} onCheckedChange={(value) => onShowRevoked(value === true)} />
          Show revoked ({revokedActive})
        </label>
      )}
    </>
  );
}

export function ServersTable({ servers, initialStatus = "all", compact = false }: ServersTableProps) {
  const navigate = useNavigate();
  const startCheck = useStartCheck();
  const openSsh = useOpenSsh();
  const thresholds = useThresholds();
  // The uptime column shows on wide windows only; narrower ones do not build its cells at all (the
  // classes on them still follow the same breakpoint).
  const uptimeShown = useMediaQuery(WIDE_WINDOW) && !compact;

  const [search, setSearch] = useState("");
  const [company, setCompany] = useState("all");
  const [status, setStatus] = useState<StatusFilter>(initialStatus);
  const [showRevoked, setShowRevoked] = useState(readShowRevoked);
  const [sort, setSort] = useState<SortState>({ key: "health", direction: 1 });
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [pageIndex, setPageIndex] = useState(0);
  // Mounted from the first "Delete local record…" on; closing keeps it mounted for its exit.
  const [deleting, setDeleting] = useState<{ server: ServerListItem; open: boolean } | null>(null);

  const index = useMemo(() => new ServerIndex(servers), [servers]);
  const filtered = useMemo(
    () => filterServers(servers, { search, company, status, showRevoked }, index),
    [servers, search, company, status, showRevoked, index],
  );
  // Kept ascending for the column, so turning it around only reverses it.
  const ascending = useMemo(
    () => sortServers(filtered, { key: sort.key, direction: 1 }, index),
    [filtered, sort.key, index],
  );
  const sorted = useMemo(
    () => (sort.direction === 1 ? ascending : reverseSorted(ascending, sort.key)),
    [ascending, sort.direction, sort.key],
  );
  const { page, rows } = visiblePage(sorted, pageIndex);
  const pages = pageCount(sorted.length);
  const firstDrawLimit = useFirstDrawLimit();
  const drawnRows = firstDrawLimit === null ? rows : rows.slice(0, firstDrawLimit);

  useEffect(() => {
    const present = new Set(filtered.map((server) => server.id));
    setSelection((current) => {
      const kept = [...current].filter((id) => present.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [filtered]);

  // Any filter change starts over on the first page.
  const refilter =
    <T,>(set: (value: T) => void) =>
    (value: T) => {
      set(value);
      setPageIndex(0);
    };
  const changeShowRevoked = refilter((value: boolean) => {
    setShowRevoked(value);
    writeShowRevoked(value);
  });
  const changeStatus = refilter(setStatus);

  const revokedActive = servers.filter((server) => server.revoked && server.dizozState === "active").length;
  const missingCount = servers.filter((server) => server.dizozState === "missing").length;
  const total = servers.filter((server) => server.dizozState !== "archived").length;
  const selected = filtered.filter((server) => selection.has(server.id));
  const pageState = pageCheckState(selection, rows);

  // Stable, so a row whose server and selection stay the same is not drawn again.
  const toggleRow = useCallback(
    (id: string) =>
      setSelection((current) => {
        const next = new Set(current);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  const openServer = useCallback((id: string) => navigate(`/servers/${id}`), [navigate]);
  const deleteRecord = useCallback((target: ServerListItem) => setDeleting({ server: target, open: true }), []);

  return (
    <div className="flex flex-col gap-3">
      {status === "missing" ? (
        <RemovedServersBar servers={filtered} onDone={() => changeStatus("all")} />
      ) : (
        missingCount > 0 && <MissingServersNotice count={missingCount} onReview={() => changeStatus("missing")} />
      )}

      <div className="flex flex-wrap items-center gap-2">
        <TableFilters
          search={search}
          company={company}
          status={status}
          revokedActive={revokedActive}
          showRevoked={showRevoked}
          onSearch={refilter(setSearch)}
          onSearchFocus={() => index.prepareSearch()}
          onCompany={refilter(setCompany)}
          onStatus={changeStatus}
          onShowRevoked={changeShowRevoked}
        />
        {selection.size > 0 && <SelectionActions selected={selected} startCheck={startCheck} openSsh={openSsh} />}
      </div>

      {sorted.length === 0 ? (
        <p className="rounded-lg border border-dashed border-line p-6 text-center text-fg-secondary">
          No servers match these filters.
        </p>
      ) : (
        // Paint containment keeps a change of the rows from repainting anything outside the table.
        <div className="overflow-x-auto rounded-xl bg-surface shadow-card contain-paint">
          {/* The row count holds the header row and every row of the page, drawn yet or not. */}
          <table
            aria-rowcount={rows.length + 1}
            className={cn("w-full text-[13px]", compact ? "min-w-[880px]" : "min-w-[980px]")}
          >
            <TableHead
              sort={sort}
              pageState={pageState}
              uptimeShown={uptimeShown}
              onSort={(key) => setSort(nextSort(sort, key))}
              onTogglePage={() => setSelection((current) => togglePage(current, rows))}
            />
            <tbody>
              {/* A row is kept by its place on the page, so a re-sort, a keystroke or a page change
                  rewrites the rows' text instead of building 50 new ones. What holds a server's own
                  state keeps it for that server (the copy mark, the menu) or is kept by the table
                  (the delete dialog). */}
              {drawnRows.map((server, position) => (
                <ServerRow
                  key={position}
                  rowIndex={position + 2}
                  server={server}
                  selected={selection.has(server.id)}
                  thresholds={thresholds}
                  uptimeShown={uptimeShown}
                  onOpen={openServer}
                  onToggle={toggleRow}
                  onDelete={deleteRecord}
                />
              ))}
            </tbody>
          </table>
        </div>
      )}

      <TableFooter
        shown={sorted.length}
        total={total}
        selected={selection.size > 0 ? selected.length : null}
        revokedHidden={showRevoked ? 0 : revokedActive}
        page={page}
        pages={pages}
        onPage={setPageIndex}
      />
      {deleting && (
        <RowDeleteDialog
          server={deleting.server}
          open={deleting.open}
          onOpenChange={(open) => setDeleting((current) => current && { ...current, open })}
        />
      )}
    </div>
  );
}
