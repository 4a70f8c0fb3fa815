import type { ConnectivityState, HealthErrorKind, HealthStatus, ServiceState } from "./api";
import type { Tone } from "./format";

export type StatusMeta = { label: string; tone: Tone; description: string };

export const statusMeta: Record<HealthStatus, StatusMeta> = {
  healthy: {
    label: "Healthy",
    tone: "status-good",
    description: "SSH succeeded and all available indicators are within thresholds.",
  },
  warning: {
    label: "Warning",
    tone: "status-warning",
    description: "At least one warning condition; nothing critical.",
  },
  critical: {
    label: "Critical",
    tone: "status-critical",
    description: "A critical threshold was crossed or a required service is down.",
  },
  unreachable: {
    label: "Unreachable",
    tone: "status-serious",
    description: "SSH connection, host-key verification or authentication failed. Not proof the host is down.",
  },
  unknown: {
    label: "Unknown",
    tone: "status-unknown",
    description: "Never checked, not configured, or not enough data.",
  },
};

export const connectivityLabels: Record<ConnectivityState, { label: string; tone: Tone }> = {
  not_configured: { label: "Not configured", tone: "status-unknown" },
  configured_untested: { label: "Configured, untested", tone: "status-unknown" },
  connected: { label: "Connected", tone: "status-good" },
  authentication_failed: { label: "Authentication failed", tone: "status-serious" },
  host_key_unknown: { label: "Host key not trusted yet", tone: "status-warning" },
  host_key_mismatch: { label: "Host key MISMATCH", tone: "status-critical" },
  unreachable: { label: "Unreachable", tone: "status-serious" },
  timed_out: { label: "Timed out", tone: "status-serious" },
  proxy_failure: { label: "Proxy/jump failure", tone: "status-serious" },
  dns_failure: { label: "DNS failure", tone: "status-serious" },
  unsupported_configuration: { label: "Unsupported configuration", tone: "status-serious" },
  error: { label: "Error", tone: "status-serious" },
};

// A revoked key is stored as a mismatch; the message the program recorded with it tells them apart.
export const REVOKED_HOST_KEY_MESSAGE = "The server's host key has been revoked in known_hosts.";

export function isHostKeyRevoked(
  ssh: { connectivityState?: string | null; lastTestError?: string | null } | null | undefined,
) {
  return ssh?.connectivityState === "host_key_mismatch" && ssh.lastTestError === REVOKED_HOST_KEY_MESSAGE;
}

export const revokedHostKeyLabel = { label: "Host key revoked", tone: "status-critical" as Tone };

export const serviceStateMeta: Record<string, { label: string; tone: Tone }> = {
  running: { label: "Running", tone: "status-good" },
  stopped: { label: "Stopped", tone: "status-unknown" },
  failed: { label: "Failed", tone: "status-critical" },
  not_installed: { label: "Not installed", tone: "status-unknown" },
  unknown: { label: "Unknown", tone: "status-unknown" },
  permission_denied: { label: "Permission denied", tone: "status-warning" },
} satisfies Record<ServiceState, { label: string; tone: Tone }>;

export const errorKindLabels: Record<string, string> = {
  timed_out: "Timed out",
  connection_refused: "Connection refused",
  unreachable: "Unreachable",
  connection_closed: "Connection closed",
  authentication_failed: "Authentication failed",
  host_key_unknown: "Host key not trusted",
  host_key_mismatch: "Host key mismatch",
  host_key_revoked: "Host key revoked",
  dns_failure: "DNS failure",
  proxy_failure: "Jump host failure",
  unsupported_configuration: "SSH config error",
  configuration: "Configuration error",
  ssh_error: "SSH error",
  ssh_unavailable: "OpenSSH missing",
  remote_error: "Remote error",
  collector_timeout: "Diagnostics timed out",
  collector_parse: "Unreadable output",
  collector_no_output: "No output",
  collector_version: "Collector version",
  storage_failed: "Not stored",
} satisfies Record<HealthErrorKind, string>;
