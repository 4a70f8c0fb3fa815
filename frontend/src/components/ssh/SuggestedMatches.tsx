import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Info } from "lucide-react";
import { useState } from "react";

import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type ServerListItem, type ServerMatchSuggestion } from "../../lib/api";
import { isolate } from "../../lib/bidi";
import { queryKeys, useServers } from "../../lib/queries";
import { Badge } from "../ui/Badge";
import { Button } from "../ui/Button";
import { Callout, Skeleton } from "../ui/Feedback";
import { NativeSelect } from "../ui/Input";
import { Checkbox } from "../ui/Toggles";
import { Tooltip } from "../ui/Tooltip";
import {
  confidenceTones,
  connectTarget,
  initialChoices,
  plannedSaves,
  shownCandidate,
  type RowChoice,
} from "./matchModel";

export function SuggestionRow({
  suggestion,
  choice,
  onChange,
}: {
  suggestion: ServerMatchSuggestion;
  choice: RowChoice;
  onChange: (choice: RowChoice) => void;
}) {
  const candidate = shownCandidate(suggestion, choice.alias);
  const label = choice.alias ?? candidate?.alias ?? "";
  return (
    <tr className="border-b border-line last:border-0 align-top">
      <td className="px-2 py-2">
        <Checkbox
          aria-label={`Use ${isolate(label)} for ${isolate(suggestion.serverName)}`}
          checked={choice.accepted}
          onCheckedChange={(value) => onChange({ ...choice, accepted: value === true })}
        />
      </td>
      <td className="px-2 py-2 font-medium">
        <bdi>{suggestion.serverName}</bdi>
      </td>
      <td className="px-2 py-2">
        {suggestion.candidates.length > 1 ? (
          <NativeSelect
            aria-label={`Alias for ${isolate(suggestion.serverName)}`}
            value={choice.alias ?? ""}
            onChange={(event) => onChange({ ...choice, alias: event.target.value })}
          >
            {suggestion.candidates.map((entry) => (
              <option key={entry.alias} value={entry.alias}>{`${entry.alias} (${entry.confidence})`}</option>
            ))}
          </NativeSelect>
        ) : (
          <span className="font-mono text-xs">{suggestion.candidates[0]?.alias}</span>
        )}
      </td>
      <td className="px-2 py-2">
        {candidate && (
          <Tooltip content={candidate.reasons.join("; ") || undefined}>
            <Badge tone={confidenceTones[candidate.confidence]}>{candidate.confidence}</Badge>
          </Tooltip>
        )}
        {suggestion.ambiguous && (
          <div className="mt-1 text-[11px] text-status-warning">Ambiguous: several aliases match equally</div>
        )}
      </td>
      <td className="px-2 py-2 text-xs">
        {candidate && (
          <>
            <div className="font-mono">{connectTarget(candidate)}</div>
            <div className="text-fg-secondary">
              {candidate.identityFiles[0] ? `key ${candidate.identityFiles[0]}` : "default keys"}
              {candidate.proxyJump && ` · via ${candidate.proxyJump}`}
            </div>
            {candidate.warnings.map((warning) => (
              <div key={warning} className="text-status-critical">
                {warning}
              </div>
            ))}
          </>
        )}
      </td>
    </tr>
  );
}

// The servers the core would suggest aliases for, had they no SSH settings: archived ones never are.
const matchable = (server: ServerListItem, accountId: string | null) =>
  server.dizozState !== "archived" && (accountId === null || server.accountId === accountId);

export function SuggestedMatches({ accountId = null }: { accountId?: string | null }) {
  const cache = useQueryClient();
  const refreshAll = useRefreshAll();
  const suggestions = useQuery({
    queryKey: queryKeys.sshMatches(accountId),
    queryFn: () => api.suggestSshMatches(accountId, true),
  });
  const servers = useServers();
  const [choices, setChoices] = useState<Record<string, RowChoice>>({});
  const [choicesFor, setChoicesFor] = useState<ServerMatchSuggestion[]>();
  // One after another; a failed one is told and the rest go on.
  const saveMatches = useMutation({
    mutationFn: async (plans: ReturnType<typeof plannedSaves>) => {
      let saved = 0;
      const failures: string[] = [];
      for (const plan of plans) {
        try {
          await api.saveServerSshConfig({
            serverId: plan.serverId,
            mode: "alias",
            profileAlias: plan.alias,
            matchConfidence: plan.matchConfidence,
          });
          saved += 1;
        } catch (error) {
          failures.push(`${isolate(plan.serverName)}: ${errorMessage(error)}`);
        }
      }
      return { saved, failures };
    },
    onSuccess: async ({ saved, failures }) => {
      if (saved > 0) {
        toast.success(`Saved SSH profile for ${saved} ${saved === 1 ? "server" : "servers"}`, {
          description: "Test the connections before running health checks.",
        });
      }
      if (failures.length > 0) toast.error("Some matches could not be saved", { description: failures.join("\n") });
      await refreshAll();
      await cache.invalidateQueries({ queryKey: ["sshMatches"] });
    },
  });

  // New suggestions start the choices over, in the same render, so no row shows unticked first.
  if (suggestions.data && suggestions.data !== choicesFor) {
    setChoicesFor(suggestions.data);
    setChoices(initialChoices(suggestions.data));
  }

  if (suggestions.isPending) return <Skeleton className="h-32" />;
  if (suggestions.isError) return <Callout tone="status-critical">{errorMessage(suggestions.error)}</Callout>;
  const all = suggestions.data;
  if (all.length === 0) {
    // No suggestion means every server is set up only when there are servers to match at all.
    if (servers.isPending) return <Skeleton className="h-32" />;
    if (servers.isSuccess && !servers.data.some((server) => matchable(server, accountId))) {
      return (
        <p className="text-fg-secondary">
          No servers to match yet. Servers appear here once a company's servers are imported from Dizoz.
        </p>
      );
    }
    return (
      <p className="text-fg-secondary">
        Every server already has an SSH configuration. Change individual servers from their SSH tab.
      </p>
    );
  }
  const withCandidates = all.filter((suggestion) => suggestion.candidates.length > 0);
  const without = all.filter((suggestion) => suggestion.candidates.length === 0);
  const planned = plannedSaves(withCandidates, choices);

  return (
    <div className="flex flex-col gap-3">
      {withCandidates.length === 0 ? (
        <Callout tone="status-unknown" icon={<Info className="size-4" aria-hidden />} title="No suggestions">
          No scanned SSH profile matches these servers by IP or name. Scan your SSH config, or configure servers
          manually from their SSH tab.
        </Callout>
      ) : (
        <div className="overflow-x-auto">
          <table className="w-full text-[13px]">
            <thead className="border-b border-line text-left text-xs text-fg-secondary">
              <tr>
                <th className="w-8 px-2 py-2" aria-label="Use" />
                <th className="px-2 py-2 font-medium">Dizoz server</th>
                <th className="px-2 py-2 font-medium">SSH alias</th>
                <th className="px-2 py-2 font-medium">Confidence</th>
                <th className="px-2 py-2 font-medium">Will connect as</th>
              </tr>
            </thead>
            <tbody>
              {withCandidates.map((suggestion) => (
                <SuggestionRow
                  key={suggestion.serverId}
                  suggestion={suggestion}
                  choice={choices[suggestion.serverId] ?? { alias: null, accepted: false }}
                  onChange={(choice) => setChoices((current) => ({ ...current, [suggestion.serverId]: choice }))}
                />
              ))}
            </tbody>
          </table>
        </div>
      )}
      {without.length > 0 && (
        <p className="text-xs text-fg-secondary">
          No suggestion for: {without.map((suggestion) => isolate(suggestion.serverName)).join(", ")}. Configure these
          from each server’s SSH tab.
        </p>
      )}
      {withCandidates.length > 0 && (
        <div className="flex items-center gap-3">
          <p className="flex-1 text-xs text-fg-secondary">
            Only high-confidence, unambiguous matches are pre-selected. Review each before saving.
          </p>
          <Button
            variant="primary"
            disabled={planned.length === 0}
            loading={saveMatches.isPending}
            onClick={() => saveMatches.mutate(planned)}
          >
            Use selected ({planned.length})
          </Button>
        </div>
      )}
    </div>
  );
}
