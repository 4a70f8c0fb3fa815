import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";

import { toast } from "../../lib/toasts";
import { api, errorMessage, type AppSettings, type LoadedSettings } from "../../lib/api";
import { queryKeys } from "../../lib/queries";
import { firstSettingsProblem, type SettingsField } from "./settingsRules";

// What the page shows on top, and, for a rule the edits break, the field and its own message.
export type SettingsProblem = { message: string; refusal: number; field?: { key: SettingsField; message: string } };

// Checks the edited copy, stores it and keeps the one message the page shows on top. Each refusal
// counts anew, so the page can bring even an unchanged message back into view.
export function useSaveSettings() {
  const cache = useQueryClient();
  const [problem, setProblemState] = useState<SettingsProblem | null>(null);
  const setProblem = (message: string | null, field?: SettingsProblem["field"]) =>
    setProblemState((current) => (message === null ? null : { message, field, refusal: (current?.refusal ?? 0) + 1 }));
  const mutation = useMutation({
    mutationFn: (settings: AppSettings) => api.saveSettings(settings),
    onSuccess: (stored) => {
      const loaded: LoadedSettings = { settings: stored, recoveredFromCorruption: false };
      cache.setQueryData(queryKeys.settings, loaded);
      // Staleness and thresholds change what both show.
      void cache.invalidateQueries({ queryKey: queryKeys.servers });
      void cache.invalidateQueries({ queryKey: queryKeys.overview });
      toast.success("Settings saved");
    },
    onError: (error) => setProblem(errorMessage(error)),
  });
  const save = (settings: AppSettings, onSaved?: () => void) => {
    const broken = firstSettingsProblem(settings);
    if (broken === null) {
      setProblem(null);
      mutation.mutate(settings, { onSuccess: onSaved });
    } else {
      setProblem(broken.summary, { key: broken.field, message: broken.message });
    }
  };
  return { save, problem, saving: mutation.isPending };
}
