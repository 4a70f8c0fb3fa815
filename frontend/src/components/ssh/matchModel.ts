import type { MatchConfidence, ServerMatchSuggestion, SshMatchCandidate } from "../../lib/api";
import type { Tone } from "../../lib/format";

export type RowChoice = { alias: string | null; accepted: boolean };

export const confidenceTones: Record<MatchConfidence, Tone> = {
  high: "status-good",
  medium: "status-warning",
  low: "status-unknown",
};

// Only a high, unambiguous best match starts ticked.
export function initialChoices(suggestions: ServerMatchSuggestion[]): Record<string, RowChoice> {
  return Object.fromEntries(
    suggestions.map((suggestion) => [
      suggestion.serverId,
      {
        alias: suggestion.best?.alias ?? null,
        accepted: suggestion.best !== null && suggestion.best.confidence === "high" && !suggestion.ambiguous,
      },
    ]),
  );
}

export function shownCandidate(suggestion: ServerMatchSuggestion, alias: string | null): SshMatchCandidate | null {
  return suggestion.candidates.find((candidate) => candidate.alias === alias) ?? suggestion.best;
}

export type PlannedSave = {
  serverId: string;
  serverName: string;
  alias: string;
  matchConfidence: MatchConfidence | "manual";
};

export function plannedSaves(suggestions: ServerMatchSuggestion[], choices: Record<string, RowChoice>): PlannedSave[] {
  return suggestions.flatMap((suggestion) => {
    const choice = choices[suggestion.serverId];
    if (!choice?.accepted || !choice.alias) return [];
    const candidate = suggestion.candidates.find((entry) => entry.alias === choice.alias);
    return [
      {
        serverId: suggestion.serverId,
        serverName: suggestion.serverName,
        alias: choice.alias,
        matchConfidence: candidate?.confidence ?? "manual",
      },
    ];
  });
}

export function connectTarget(candidate: SshMatchCandidate): string {
  return `${candidate.effectiveUser || "?"}@${candidate.effectiveHost || "?"}:${candidate.effectivePort ?? 22}`;
}
