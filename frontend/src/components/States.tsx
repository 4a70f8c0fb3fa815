import type { UseQueryResult } from "@tanstack/react-query";
import { AlertCircle, RefreshCw, ServerCrash } from "lucide-react";
import { useState, type ReactNode } from "react";

import { confineControls } from "../lib/bidi";
import { FullValue } from "./OutsideText";
import { Button } from "./ui/Button";

export type EmptyStateProps = { icon?: ReactNode; title: ReactNode; children?: ReactNode; actions?: ReactNode };

export function EmptyState({ icon, title, children, actions }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center gap-3 rounded-xl border border-dashed border-line px-6 py-10 text-center">
      <div className="flex size-12 items-center justify-center rounded-full bg-surface-3 text-fg-muted">
        {icon ?? <ServerCrash className="size-6" aria-hidden />}
      </div>
      <h2 className="text-[15px] font-semibold">{title}</h2>
      {children && <div className="max-w-md text-fg-secondary">{children}</div>}
      {actions && <div className="flex gap-2">{actions}</div>}
    </div>
  );
}

// A retry that answers a promise keeps its button busy until it has settled.
export type ErrorCardProps = { error: unknown; onRetry?: () => unknown };

export function ErrorCard({ error, onRetry }: ErrorCardProps) {
  const message = error instanceof Error ? error.message : String(error);
  const [retrying, setRetrying] = useState(false);
  const retry = () => {
    const pending = onRetry?.();
    if (!(pending instanceof Promise)) return;
    setRetrying(true);
    void pending.catch(() => undefined).finally(() => setRetrying(false));
  };
  return (
    <div role="alert" className="tone-status-critical tone-tinted flex items-start gap-2.5 rounded-lg p-3">
      <AlertCircle className="mt-0.5 size-4 shrink-0" aria-hidden />
      <div className="min-w-0 flex-1 text-fg">
        <div className="font-semibold">Could not load data</div>
        <div className="cvn-selectable text-fg-secondary [overflow-wrap:anywhere]">{confineControls(message)}</div>
      </div>
      {onRetry && (
        <Button size="sm" loading={retrying} onClick={retry}>
          <RefreshCw className="size-3.5" aria-hidden />
          Retry
        </Button>
      )}
    </div>
  );
}

// A list's query as a page shows it: what stands in while it loads, its error with a retry, what an
// empty list shows, and the list itself once it has rows.
export type ListStatesProps<T> = {
  query: UseQueryResult<T[]>;
  loading: ReactNode;
  empty: ReactNode;
  children: (rows: T[]) => ReactNode;
};

export function ListStates<T>({ query, loading, empty, children }: ListStatesProps<T>) {
  if (query.isPending) return loading;
  if (query.isError) return <ErrorCard error={query.error} onRetry={() => query.refetch()} />;
  return query.data.length === 0 ? empty : children(query.data);
}

export type DetailRowProps = { label: ReactNode; value?: ReactNode; mono?: boolean };

export function DetailRow({ label, value, mono = false }: DetailRowProps) {
  const missing = value === null || value === undefined || value === "";
  return (
    <div className="flex items-center justify-between gap-4 py-1.5">
      <span className="shrink-0 text-fg-muted">{label}</span>
      <span className="cvn-selectable min-w-0 text-right">
        {missing ? "—" : <FullValue className={mono ? "font-mono text-xs" : undefined}>{value}</FullValue>}
      </span>
    </div>
  );
}
