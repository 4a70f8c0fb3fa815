import { useMutation } from "@tanstack/react-query";
import { useState, type ChangeEvent } from "react";

import { toast } from "../../../lib/toasts";
import { ConnectivityBadge } from "../../../components/StatusPieces";
import { Button } from "../../../components/ui/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../../components/ui/Card";
import { Segmented } from "../../../components/ui/Segmented";
import { useRefreshAll } from "../../../lib/actions";
import {
  api,
  errorMessage,
  type SaveSshConfigRequest,
  type ServerListItem,
  type SshTestResult,
} from "../../../lib/api";
import { useConnectionProfiles, useSshProfiles } from "../../../lib/queries";
import { HostKeyDialog } from "./HostKeyDialog";
import { initialSshForm, sshSaveRequest, type SshFieldErrors, type SshForm, type SshMode } from "./sshForm";
import { AliasFields, ManualFields, ProfileFields } from "./SshModeFields";
import { SshStatusCard } from "./SshStatusCard";
import { SshTestCallout } from "./SshTestCallout";

const modes: Array<{ value: SshMode; label: string }> = [
  { value: "alias", label: "SSH config alias" },
  { value: "profile", label: "Shared profile" },
  { value: "manual", label: "Manual host" },
];

export function SshTab({ server }: { server: ServerListItem }) {
  const ssh = server.ssh;
  const stored = ssh !== null;
  const refreshAll = useRefreshAll();
  const aliases = useSshProfiles();
  const profiles = useConnectionProfiles();

  const [form, setForm] = useState<SshForm>(() => initialSshForm(server, ssh));
  const [errors, setErrors] = useState<SshFieldErrors>({});
  const [formFor, setFormFor] = useState(ssh?.updatedAt);
  const [result, setResult] = useState<SshTestResult | null>(null);
  const [reviewing, setReviewing] = useState(false);

  // Every stored change (save, test, trust, a profile applied elsewhere) moves updatedAt: the form
  // follows the stored values then, while the last test result stays on screen.
  if (formFor !== ssh?.updatedAt) {
    setFormFor(ssh?.updatedAt);
    setForm(initialSshForm(server, ssh));
    setErrors({});
  }

  const set = (field: keyof SshForm) => (event: ChangeEvent<HTMLInputElement | HTMLSelectElement>) =>
    setForm((current) => ({ ...current, [field]: event.target.value }));

  const save = useMutation({
    mutationFn: (request: SaveSshConfigRequest) => api.saveServerSshConfig(request),
    onSuccess: async () => {
      setResult(null);
      toast.success("SSH settings saved", { description: "Run “Test SSH” before the first health check." });
      await refreshAll();
    },
    onError: (error) => toast.error("Could not save SSH settings", { description: errorMessage(error) }),
  });

  const test = useMutation({
    mutationFn: () => api.testSshConnection(server.id),
    onSuccess: async (tested) => {
      setResult(tested);
      await refreshAll();
    },
    onError: (error) => toast.error("SSH test failed to run", { description: errorMessage(error) }),
  });

  const remove = useMutation({
    mutationFn: () => api.clearServerSshConfig(server.id),
    onSuccess: async () => {
      setResult(null);
      setReviewing(false);
      // Refreshing everything includes this server's cached detail.
      await refreshAll();
      toast.success("SSH configuration removed");
    },
    onError: (error) => toast.error("Could not remove", { description: errorMessage(error) }),
  });

  const submit = () => {
    setErrors({});
    const checked = sshSaveRequest(server.id, form);
    if (checked.ok) save.mutate(checked.request);
    else setErrors(checked.errors);
  };

  const reviewShown = stored && (ssh.connectivityState === "host_key_unknown" || ssh.hostKeyState === "untrusted");
  const fields = { form, errors, set };

  return (
    <div className="grid gap-4 lg:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]">
      <Card>
        <CardHeader>
          <div className="flex items-center justify-between gap-2">
            <CardTitle>Connection</CardTitle>
            <ConnectivityBadge state={ssh?.connectivityState ?? "not_configured"} lastError={ssh?.lastTestError} />
          </div>
          <CardDescription>
            Prefer an existing alias from ~/.ssh/config. Keys are referenced, never copied.
          </CardDescription>
        </CardHeader>
        <CardContent className="flex flex-col gap-4">
          <Segmented
            label="Connection mode"
            value={form.mode}
            options={modes}
            onValueChange={(mode) => setForm((current) => ({ ...current, mode }))}
            className="self-start"
          />

          {form.mode === "profile" && <ProfileFields {...fields} profiles={profiles.data ?? []} ssh={ssh} />}
          {form.mode === "alias" && <AliasFields {...fields} aliases={aliases.data ?? []} />}
          {form.mode === "manual" && <ManualFields {...fields} />}

          <div className="flex flex-wrap items-center gap-2">
            <Button variant="primary" loading={save.isPending} onClick={submit}>
              Save
            </Button>
            <Button disabled={!stored} loading={test.isPending} onClick={() => test.mutate()}>
              Test SSH
            </Button>
            {reviewShown && <Button onClick={() => setReviewing(true)}>Review host key</Button>}
            {stored && (
              <Button variant="ghost" className="ml-auto" onClick={() => remove.mutate()}>
                Remove
              </Button>
            )}
          </div>

          {result && <SshTestCallout result={result} onReviewKey={() => setReviewing(true)} />}
        </CardContent>
      </Card>

      <SshStatusCard ssh={ssh} />

      {stored && (
        <HostKeyDialog
          serverId={server.id}
          open={reviewing}
          onOpenChange={setReviewing}
          onTrusted={() => test.mutate()}
        />
      )}
    </div>
  );
}
