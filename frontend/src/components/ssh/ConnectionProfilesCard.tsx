import { Pencil, Plus, Trash2, Users } from "lucide-react";
import { useState } from "react";

import type { ConnectionProfile } from "../../lib/api";
import { useConnectionProfiles } from "../../lib/queries";
import { DEFAULT_IDENTITY_TEXT } from "../../lib/sshIdentity";
import { Badge } from "../ui/Badge";
import { Button } from "../ui/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../ui/Card";
import { cn } from "../ui/cn";
import { Skeleton } from "../ui/Feedback";
import { ApplyProfileDialog } from "./ApplyProfileDialog";
import { ConnectionProfileDialog } from "./ConnectionProfileDialog";
import { DeleteProfileDialog } from "./DeleteProfileDialog";
import { connectionProfileLabel } from "./profileModel";

type Open = { kind: "new" } | { kind: "edit" | "apply" | "delete"; profile: ConnectionProfile } | null;

export function ConnectionProfilesCard({ compact = false }: { compact?: boolean }) {
  const profiles = useConnectionProfiles();
  const [open, setOpen] = useState<Open>(null);
  const close = (next: boolean) => {
    if (!next) setOpen(null);
  };

  return (
    <Card className={cn(compact && "border border-dashed border-line shadow-none")}>
      <CardHeader className="flex-row items-start justify-between gap-3">
        <div className="flex flex-col gap-1">
          <CardTitle className="flex items-center gap-1.5">
            <Users className="size-4" aria-hidden />
            Shared connection profiles
          </CardTitle>
          <CardDescription>
            One SSH setup (user, key, jump host) reused across servers and companies. Each server is reached at its own
            Dizoz IP address.
          </CardDescription>
        </div>
        <Button size="sm" onClick={() => setOpen({ kind: "new" })}>
          <Plus className="size-3.5" aria-hidden />
          New profile
        </Button>
      </CardHeader>
      <CardContent>
        {profiles.isPending ? (
          <Skeleton className="h-16" />
        ) : (profiles.data ?? []).length === 0 ? (
          <p className="text-fg-secondary">
            No shared profiles yet. Create one, for example user <code>dizoz</code> with your SSH agent, then apply it
            to every server at once.
          </p>
        ) : (
          <ul className="flex flex-col divide-y divide-line">
            {(profiles.data ?? []).map((profile) => (
              <li key={profile.id} data-testid="connection-profile" className="flex items-center gap-3 py-2">
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="font-medium">{profile.name}</span>
                    <Badge>{`used by ${profile.usageCount} ${profile.usageCount === 1 ? "server" : "servers"}`}</Badge>
                  </div>
                  <div className="truncate font-mono text-xs text-fg-secondary">
                    {connectionProfileLabel(profile)}
                    {profile.jumpHost && ` via ${profile.jumpHost}`}
                    {" · "}
                    {profile.identityFile ? `key ${profile.identityFile}` : DEFAULT_IDENTITY_TEXT}
                  </div>
                </div>
                <Button size="sm" variant="primary" onClick={() => setOpen({ kind: "apply", profile })}>
                  Apply to servers…
                </Button>
                <Button
                  size="icon-sm"
                  variant="ghost"
                  aria-label={`Edit ${profile.name}`}
                  onClick={() => setOpen({ kind: "edit", profile })}
                >
                  <Pencil className="size-3.5" aria-hidden />
                </Button>
                <Button
                  size="icon-sm"
                  variant="ghost"
                  aria-label={`Delete ${profile.name}`}
                  onClick={() => setOpen({ kind: "delete", profile })}
                >
                  <Trash2 className="size-3.5" aria-hidden />
                </Button>
              </li>
            ))}
          </ul>
        )}
      </CardContent>
      {(open?.kind === "new" || open?.kind === "edit") && (
        <ConnectionProfileDialog
          key={open.kind === "edit" ? open.profile.id : "new"}
          profile={open.kind === "edit" ? open.profile : null}
          open
          onOpenChange={close}
          onCreated={(profile) => setOpen({ kind: "apply", profile })}
        />
      )}
      {open?.kind === "apply" && <ApplyProfileDialog profile={open.profile} open onOpenChange={close} />}
      {open?.kind === "delete" && <DeleteProfileDialog profile={open.profile} open onOpenChange={close} />}
    </Card>
  );
}
