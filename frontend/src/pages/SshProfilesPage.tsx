import { KeyRound } from "lucide-react";
import { useSearchParams } from "react-router";

import { CompanySelect } from "../components/CompanySelect";
import { PageHeader } from "../components/PageHeader";
import { ConnectionProfilesCard } from "../components/ssh/ConnectionProfilesCard";
import { ScanSshConfigButton } from "../components/ssh/ScanSshConfigButton";
import { SuggestedMatches } from "../components/ssh/SuggestedMatches";
import { RelativeTime } from "../components/StatusPieces";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../components/ui/Card";
import { Callout, Skeleton } from "../components/ui/Feedback";
import type { SshProfile } from "../lib/api";
import { useSshProfiles } from "../lib/queries";
import { aliasIdentityText } from "../lib/sshIdentity";

type DiscoveredAlias = SshProfile & {
  effectiveHost?: string | null;
  effectiveUser?: string | null;
  effectivePort?: number | null;
  identityFiles?: string[];
  identitiesOnly?: boolean;
  identityAgent?: string | null;
  proxyJump?: string | null;
  hasProxyCommand?: boolean;
  resolveError?: string | null;
  discoveredAt?: string | null;
};

function DiscoveredAliases() {
  const profiles = useSshProfiles();
  const aliases = (profiles.data ?? []) as DiscoveredAlias[];
  return (
    <Card>
      <CardHeader>
        <CardTitle>Discovered aliases</CardTitle>
        <CardDescription>
          {aliases.length > 0 ? (
            <>
              {aliases.length} aliases · scanned <RelativeTime value={aliases[0].discoveredAt} />
            </>
          ) : (
            "Not scanned yet. Scanning only happens when you click the button."
          )}
        </CardDescription>
      </CardHeader>
      <CardContent>
        {profiles.isPending ? (
          <Skeleton className="h-24" />
        ) : (
          aliases.length > 0 && (
            <div className="overflow-x-auto">
              <table className="w-full min-w-[720px] text-[13px]">
                <thead className="border-b border-line text-left text-xs text-fg-secondary">
                  <tr>
                    {["Alias", "HostName", "User", "Port", "Identity", "Jump / proxy"].map((title) => (
                      <th key={title} className="px-2 py-2 font-medium">
                        {title}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {aliases.map((alias) => (
                    <tr key={alias.alias} data-testid="discovered-alias" className="border-b border-line last:border-0">
                      <td className="px-2 py-2 font-mono text-xs">{alias.alias}</td>
                      {alias.resolveError ? (
                        <td colSpan={5} className="px-2 py-2 text-status-critical">
                          {alias.resolveError}
                        </td>
                      ) : (
                        <>
                          <td className="px-2 py-2 font-mono text-xs">{alias.effectiveHost}</td>
                          <td className="px-2 py-2">{alias.effectiveUser}</td>
                          <td className="px-2 py-2">{alias.effectivePort}</td>
                          <td className="px-2 py-2 text-xs">{aliasIdentityText(alias)}</td>
                          <td className="px-2 py-2 text-xs">
                            {alias.proxyJump || (alias.hasProxyCommand ? "ProxyCommand" : "—")}
                          </td>
                        </>
                      )}
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )
        )}
      </CardContent>
    </Card>
  );
}

export default function SshProfilesPage() {
  const [params, setParams] = useSearchParams();
  const accountId = params.get("account");

  return (
    <>
      <PageHeader
        title="SSH Profiles"
        description="Match Dizoz servers to your existing OpenSSH host aliases. Agents, hardware keys and ProxyJump keep working."
        actions={<ScanSshConfigButton />}
      />
      <div className="flex flex-col gap-4">
        <Callout
          tone="status-unknown"
          icon={<KeyRound className="size-4" aria-hidden />}
          title="Adding a Dizoz token does not grant SSH access"
        >
          Your public key must already be authorized on each server (usually for the <code>dizoz</code> user). The app
          connects with your own OpenSSH client, strict host-key checking and batch mode, and runs a fixed read-only
          diagnostics script.
        </Callout>
        <ConnectionProfilesCard />
        <Card>
          <CardHeader className="flex-row items-start justify-between gap-3">
            <div className="flex flex-col gap-1">
              <CardTitle>Suggested matches</CardTitle>
              <CardDescription>
                Matched by public IP (high), private IP or exact name (medium), or similar name (low).
              </CardDescription>
            </div>
            <CompanySelect
              aria-label="Company"
              value={accountId ?? "all"}
              onChange={(value) => setParams(value === "all" ? {} : { account: value })}
            />
          </CardHeader>
          <CardContent>
            <SuggestedMatches key={accountId ?? "all"} accountId={accountId} />
          </CardContent>
        </Card>
        <DiscoveredAliases />
      </div>
    </>
  );
}
