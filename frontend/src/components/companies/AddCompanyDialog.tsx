import { useMutation } from "@tanstack/react-query";
import { Check, Info, ShieldAlert } from "lucide-react";
import { useState, type FormEvent } from "react";

import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, ApiError, errorMessage, type DizozAccount, type TokenTestResult } from "../../lib/api";
import { plural } from "../../lib/format";
import { Button } from "../ui/Button";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { Callout } from "../ui/Feedback";
import { FieldError, FieldLabel, Input } from "../ui/Input";
import { Checkbox } from "../ui/Toggles";
import { ColourSwatches } from "./ColourSwatches";
import { check, colourRule, companyColours, nameRule, tokenRule } from "./companyModel";
import { TokenInput } from "./TokenInput";

export type AddCompanyDialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onAdded?: (account: DizozAccount) => void;
};

export function AddCompanyDialog({ open, onOpenChange, onAdded }: AddCompanyDialogProps) {
  const refreshAll = useRefreshAll();
  const [name, setName] = useState("");
  const [colour, setColour] = useState<string>(companyColours[0]);
  const [token, setToken] = useState("");
  const [nameError, setNameError] = useState<string | null>(null);
  const [tokenError, setTokenError] = useState<string | null>(null);
  const [result, setResult] = useState<TokenTestResult | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [duplicateKnown, setDuplicateKnown] = useState(false);
  const [allowDuplicate, setAllowDuplicate] = useState(false);

  // What was learnt of a token, its identity included, says nothing of another one.
  const setFreshToken = (value: string) => {
    setToken(value);
    setTokenError(null);
    setResult(null);
    setProblem(null);
    setDuplicateKnown(false);
    setAllowDuplicate(false);
  };

  // The colour stays for the next opening; everything else starts over.
  const close = (next: boolean) => {
    if (!next) {
      setName("");
      setNameError(null);
      setFreshToken("");
    }
    onOpenChange(next);
  };

  const testToken = useMutation({
    mutationFn: api.testDizozToken,
    onSuccess: (answer) => {
      setResult(answer);
      if (answer.existingAccountName) setDuplicateKnown(true);
    },
    onError: (error) => setProblem(errorMessage(error)),
  });
  const test = () => {
    const checked = check(tokenRule, token);
    if (!checked.ok) {
      setTokenError(checked.message);
      return;
    }
    setTokenError(null);
    setResult(null);
    setProblem(null);
    testToken.mutate(checked.value);
  };

  // The import after an add runs with the dialog closed; its toasts tell how it went.
  const importServers = async (added: DizozAccount) => {
    try {
      const sync = await api.syncAccount(added.id);
      if (sync.status === "success") {
        toast.success(`Imported ${plural(sync.counts.added, "server")} from ${added.displayName}`);
      } else {
        toast.warning(`${added.displayName}: sync ${sync.status}`, { description: sync.errors.join(" ") });
      }
    } catch (error) {
      toast.error("Server import failed", { description: errorMessage(error) });
    }
    await refreshAll();
  };

  const add = useMutation({
    mutationFn: api.addAccount,
    onSuccess: (added) => {
      setToken("");
      toast.success(`${added.displayName} connected`, { description: "Importing servers from Dizoz…" });
      close(false);
      onAdded?.(added);
      void importServers(added);
    },
    onError: (error) => {
      if (error instanceof ApiError && error.kind === "conflict") setDuplicateKnown(true);
      setProblem(errorMessage(error));
    },
  });
  const save = (event: FormEvent) => {
    event.preventDefault();
    const checkedName = check(nameRule, name);
    const checkedColour = check(colourRule, colour);
    const checkedToken = check(tokenRule, token);
    setNameError(checkedName.ok ? (checkedColour.ok ? null : checkedColour.message) : checkedName.message);
    setTokenError(checkedToken.ok ? null : checkedToken.message);
    if (!checkedName.ok || !checkedColour.ok || !checkedToken.ok) return;

    add.mutate({
      displayName: checkedName.value,
      color: checkedColour.value || null,
      token: checkedToken.value,
      allowDuplicateIdentity: allowDuplicate,
    });
  };

  return (
    <Dialog
      open={open}
      onOpenChange={close}
      title="Add company"
      description="Each company connects with its own Dizoz API token. Tokens are kept separate in your OS keyring."
    >
      <form onSubmit={save} className="flex flex-col gap-4">
        <div className="flex flex-col gap-1.5">
          <FieldLabel htmlFor="add-company-name">Company name</FieldLabel>
          <Input
            id="add-company-name"
            autoFocus
            placeholder="e.g. Acme Corp"
            value={name}
            invalid={nameError !== null}
            onChange={(event) => {
              // A message about what was there before would be wrong about what is there now.
              setName(event.target.value);
              setNameError(null);
            }}
          />
          <FieldError message={nameError} />
        </div>
        <div className="flex flex-col gap-1.5">
          <FieldLabel>Colour</FieldLabel>
          <ColourSwatches value={colour} onChange={setColour} />
        </div>
        <div className="flex flex-col gap-1.5">
          <FieldLabel htmlFor="add-company-token">Dizoz API token</FieldLabel>
          <TokenInput
            id="add-company-token"
            value={token}
            invalid={tokenError !== null}
            onChange={(event) => setFreshToken(event.target.value)}
          />
          <FieldError message={tokenError} />
        </div>
        <Callout tone="status-unknown" icon={<Info className="size-4" aria-hidden />}>
          Create a token in Dizoz under <strong>Profile → API</strong>. Grant only read scopes if your Dizoz plan offers
          scoped tokens (<code>user:view</code>, <code>organization:view</code>, <code>server:view</code>). If Dizoz can
          only issue a full-access token, this app still uses it strictly read-only. The token is stored in your OS
          keyring, never in the database.
        </Callout>
        {result && (
          <Callout tone="status-good" icon={<Check className="size-4" aria-hidden />} title={result.message}>
            {result.organizations.length > 0 && <div>Organizations: {result.organizations.join(", ")}</div>}
            {result.existingAccountName && (
              <strong className="block">
                This Dizoz identity is already connected as “{result.existingAccountName}”.
              </strong>
            )}
          </Callout>
        )}
        {problem && (
          <Callout
            tone="status-critical"
            icon={<ShieldAlert className="size-4" aria-hidden />}
            title="Dizoz connection problem"
          >
            {problem}
          </Callout>
        )}
        {duplicateKnown && (
          <label className="flex items-start gap-2 text-xs">
            <Checkbox
              checked={allowDuplicate}
              onCheckedChange={(value) => setAllowDuplicate(value === true)}
              className="mt-0.5"
            />
            I deliberately want to add this same Dizoz identity again as a separate company (servers will appear twice).
          </label>
        )}
        <DialogFooter>
          <Button variant="ghost" onClick={() => close(false)}>
            Cancel
          </Button>
          <Button disabled={token === ""} loading={testToken.isPending} onClick={test}>
            Test Connection
          </Button>
          <Button type="submit" variant="primary" loading={add.isPending} disabled={duplicateKnown && !allowDuplicate}>
            Save &amp; Import Servers
          </Button>
        </DialogFooter>
      </form>
    </Dialog>
  );
}
