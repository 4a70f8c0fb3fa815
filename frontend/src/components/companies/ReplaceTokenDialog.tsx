import { AlertTriangle } from "lucide-react";
import { useMutation } from "@tanstack/react-query";
import { useState } from "react";

import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, ApiError, errorMessage, type DizozAccount } from "../../lib/api";
import { Button } from "../ui/Button";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { Callout } from "../ui/Feedback";
import { Checkbox } from "../ui/Toggles";
import { check, tokenRule } from "./companyModel";
import { noteTokenReplaced } from "./replacedTokens";
import { TokenInput } from "./TokenInput";

export function ReplaceTokenDialog({
  account,
  open,
  onOpenChange,
}: {
  account: DizozAccount;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const refreshAll = useRefreshAll();
  const [token, setToken] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [conflict, setConflict] = useState(false);
  const [allowChange, setAllowChange] = useState(false);

  // The error and the identity question are about the token they were answered for.
  const setFreshToken = (value: string) => {
    setToken(value);
    setError(null);
    setConflict(false);
    setAllowChange(false);
  };

  const change = (next: boolean) => {
    if (!next) setFreshToken("");
    onOpenChange(next);
  };

  const replace = useMutation({
    mutationFn: api.replaceAccountToken,
    onSuccess: async () => {
      noteTokenReplaced(account.id, account.lastSyncAt);
      setToken("");
      toast.success("Token replaced", { description: "The previous token was overwritten in the keyring." });
      await refreshAll();
      change(false);
    },
    onError: (failure) => {
      if (failure instanceof ApiError && failure.kind === "conflict") setConflict(true);
      setError(errorMessage(failure));
    },
  });
  const save = () => {
    const checked = check(tokenRule, token);
    if (!checked.ok) {
      setError(checked.message || "Invalid token");
      return;
    }
    replace.mutate({ id: account.id, token: checked.value, allowIdentityChange: allowChange });
  };

  return (
    <Dialog
      open={open}
      onOpenChange={change}
      title={`Replace token for ${account.displayName}`}
      description="Use this to rotate a token or reconnect a disconnected/expired account. The token is validated before it is stored."
    >
      <div className="flex flex-col gap-3">
        <TokenInput
          aria-label="Dizoz API token"
          value={token}
          invalid={error !== null}
          onChange={(event) => setFreshToken(event.target.value)}
        />
        {error && (
          <Callout tone="status-critical" icon={<AlertTriangle className="size-4" aria-hidden />}>
            {error}
          </Callout>
        )}
        {conflict && (
          <label className="flex items-center gap-2 text-xs">
            <Checkbox checked={allowChange} onCheckedChange={(value) => setAllowChange(value === true)} />
            Switch this company to the other Dizoz user.
          </label>
        )}
      </div>
      <DialogFooter>
        <Button variant="ghost" onClick={() => change(false)}>
          Cancel
        </Button>
        <Button
          variant="primary"
          loading={replace.isPending}
          disabled={token === "" || (conflict && !allowChange)}
          onClick={save}
        >
          Validate &amp; Save
        </Button>
      </DialogFooter>
    </Dialog>
  );
}
