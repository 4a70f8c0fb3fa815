import type { ReactNode } from "react";

import type { AppSettings } from "../../lib/api";

function Rule({ name, children }: { name: string; children: ReactNode }) {
  return (
    <li>
      <strong>{name}</strong> — {children}
    </li>
  );
}

// Written from the edited copy, so it follows unsaved edits.
export function StatusRules({ settings }: { settings: AppSettings }) {
  const t = settings.thresholds;
  return (
    <div className="flex flex-col gap-3">
      <ol className="flex list-decimal flex-col gap-1.5 pl-5">
        <Rule name="Unreachable">
          the SSH connection, host-key verification or authentication failed. This is not a claim that the host is down.
        </Rule>
        <Rule name="Unknown">
          never checked, SSH not configured, a configuration error, or connected but CPU, memory and root disk were all
          unreadable.
        </Rule>
        <Rule name="Critical">
          {`CPU ≥ ${t.cpuCritical}%, memory ≥ ${t.memoryCritical}%, any persistent disk ≥ ${t.diskCritical}%, inodes ≥ ${t.inodeCritical}%`}
          {t.swapCritical !== null && `, swap ≥ ${t.swapCritical}%`}
          {", root filesystem read-only, or a "}
          <em>required</em>
          {" service not running/not installed."}
        </Rule>
        <Rule name="Warning">
          {`CPU ≥ ${t.cpuWarning}%, memory ≥ ${t.memoryWarning}%, disk ≥ ${t.diskWarning}%, inodes ≥ ${t.inodeWarning}%, a non-root mount read-only, a failed optional service, or required services that cannot be verified.`}
        </Rule>
        <Rule name="Healthy">
          SSH succeeded and every available indicator is within thresholds. Unavailable metrics are shown as
          unavailable, never as zero.
        </Rule>
      </ol>
      <p className="text-xs text-fg-muted">
        {`Advisory only (never changes status): load ≥ ${t.loadPerCoreAdvisory}× logical cores, swap ≥ ${t.swapAdvisory}%, 5+ zombie processes. CPU is a 1-second /proc/stat snapshot, not sustained load. `}
        <strong>Stale</strong>
        {` is a separate flag: the latest successful reading is older than ${settings.staleAfterHours} h. Stale servers are never counted as healthy on the overview.`}
      </p>
    </div>
  );
}
