// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { HostKeyScan, SshConfig, SshTestResult } from "../../../lib/api";
import { useServer } from "../../../lib/queries";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../../test/fakeShell";
import { renderWithApp } from "../../../test/renderWithApp";
import { sampleDetail } from "../../../test/serverFixture";
import { logToasts } from "../../../test/toastLog";
import { SshTab } from "./SshTab";

let shell: FakeShell;
let stored: SshConfig | null;
let revision = 0;

function storedConfig(change: Partial<SshConfig> = {}): SshConfig {
  revision += 1;
  return {
    serverId: "srv-1",
    mode: "alias",
    connectionProfileId: null,
    connectionProfileName: null,
    profileAlias: "globex-web",
    host: null,
    port: null,
    username: null,
    identityFile: null,
    jumpHost: null,
    useAgent: true,
    matchConfidence: "manual",
    connectivityState: "configured_untested",
    hostKeyState: "unknown",
    hostKeyFingerprint: null,
    lastTestAt: null,
    lastTestLatencyMs: null,
    lastTestError: null,
    ...change,
    // Every stored change moves the stamp, as the core's do.
    updatedAt: `2026-03-01T10:00:${String(revision).padStart(2, "0")}Z`,
  };
}

const authFailure: SshTestResult = {
  state: "authentication_failed",
  ok: false,
  latencyMs: null,
  message: "SSH authentication failed",
  hint: "Authorize your public key on the server.",
  detail: "dizoz@203.0.113.7: Permission denied (publickey).",
  effective: null,
};

function Page() {
  const server = useServer("srv-1");
  return server.data ? <SshTab server={server.data.item} /> : null;
}

beforeEach(() => {
  shell = installFakeShell();
  stored = null;
  shell.handle("get_server", () => sampleDetail({}, { ssh: stored, ipAddress: "203.0.113.7", sshPort: 2022 }));
  shell.handle("list_ssh_profiles", () => [
    {
      alias: "globex-web",
      effectiveHost: "198.51.100.21",
      effectiveUser: "dizoz",
      effectivePort: 22,
      identityFiles: ["~/.ssh/a", "~/.ssh/b", "~/.ssh/c"],
      proxyJump: null,
    },
    {
      alias: "globex-root",
      effectiveHost: "198.51.100.24",
      effectiveUser: "root",
      effectivePort: 22,
      identityFiles: [],
      proxyJump: "bastion",
    },
    { alias: "broken", resolveError: "bad config" },
  ]);
  shell.handle("list_connection_profiles", () => []);
  shell.handle("save_server_ssh_config", ({ request }) => {
    const saved = request as Record<string, unknown>;
    stored = storedConfig({ ...saved, profileAlias: (saved.profileAlias as string) ?? null } as Partial<SshConfig>);
    return stored;
  });
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

async function openTab() {
  const view = renderWithApp(<Page />);
  await screen.findByRole("radiogroup", { name: "Connection mode" });
  return view;
}

const mode = (name: string) => fireEvent.click(screen.getByRole("radio", { name }));
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

describe("SSH tab form", () => {
  it("a server without settings starts in alias mode with Dizoz's defaults; switching modes keeps typed values", async () => {
    await openTab();
    expect((await screen.findByRole("option", { name: "broken — ?@?" })).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("radio", { name: "SSH config alias" }).getAttribute("aria-checked")).toBe("true");
    expect((screen.getByRole("button", { name: "Test SSH" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    expect(screen.getByText("Not configured")).toBeTruthy();

    mode("Manual host");
    expect(field("Hostname or IP").value).toBe("203.0.113.7");
    expect(field("Port").value).toBe("2022");
    expect(field("Username").value).toBe("dizoz");
    type("Hostname or IP", "db.internal");
    mode("SSH config alias");
    fireEvent.change(screen.getByLabelText("Host alias"), { target: { value: "globex-web" } });
    mode("Manual host");
    expect(field("Hostname or IP").value).toBe("db.internal");
    mode("SSH config alias");
    expect((screen.getByLabelText("Host alias") as HTMLSelectElement).value).toBe("globex-web");
    expect(screen.getByText("~/.ssh/a, ~/.ssh/b +1")).toBeTruthy();
  });

  it("invalid manual fields show their messages and send nothing; root warns but still saves", async () => {
    await openTab();
    mode("Manual host");
    type("Hostname or IP", "web_.example.com");
    type("Port", "0");
    type("Identity file (optional — leave empty to use your SSH agent)", "id_ed25519");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Enter a valid hostname or IP address.")).toBeTruthy();
    expect(screen.getByText("Use an absolute path or ~/…")).toBeTruthy();
    expect(field("Port").getAttribute("aria-invalid")).toBe("true");
    expect(shell.callsOf("save_server_ssh_config")).toEqual([]);

    type("Hostname or IP", "web.example.com");
    type("Port", "22");
    type("Identity file (optional — leave empty to use your SSH agent)", "");
    type("Username", " root ");
    expect(screen.getByText(/is not needed for read-only diagnostics/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(shell.callsOf("save_server_ssh_config")).toHaveLength(1));
    expect(shell.callsOf("save_server_ssh_config")[0].request).toMatchObject({
      mode: "manual",
      username: "root",
      identityFile: null,
      jumpHost: null,
    });
    expect(screen.queryByText("Enter a valid hostname or IP address.")).toBeNull();
    // The refreshed server brings the stored settings back, so the test button wakes up.
    await waitFor(() =>
      expect((screen.getByRole("button", { name: "Test SSH" }) as HTMLButtonElement).disabled).toBe(false),
    );
  });

  it("a stored alias the last scan did not find stays chosen", async () => {
    stored = storedConfig({ profileAlias: "old-web" });
    await openTab();
    await screen.findByRole("option", { name: "broken — ?@?" });
    expect((screen.getByLabelText("Host alias") as HTMLSelectElement).value).toBe("old-web");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(shell.callsOf("save_server_ssh_config")).toHaveLength(1));
    expect(shell.callsOf("save_server_ssh_config")[0].request).toMatchObject({
      mode: "alias",
      profileAlias: "old-web",
    });
  });

  it("an alias connecting as root shows the warning; a refused save keeps what was typed", async () => {
    await openTab();
    fireEvent.change(screen.getByLabelText("Host alias"), { target: { value: "globex-root" } });
    expect(screen.getByText(/This alias connects as/)).toBeTruthy();
    expect(screen.getByText("bastion")).toBeTruthy();
    shell.handle("save_server_ssh_config", () => {
      throw { kind: "validation", message: "Alias not found" };
    });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(shell.callsOf("save_server_ssh_config")).toHaveLength(1));
    expect((screen.getByLabelText("Host alias") as HTMLSelectElement).value).toBe("globex-root");
  });
});

describe("SSH tab re-initialisation", () => {
  it("the stored test result re-initialises the form but keeps the callout; the status card shows the same test", async () => {
    stored = storedConfig({ mode: "manual", profileAlias: null, host: "203.0.113.7", port: 22, username: "dizoz" });
    shell.handle("test_ssh_connection", () => {
      stored = storedConfig({
        ...stored,
        connectivityState: "authentication_failed",
        lastTestAt: new Date().toISOString(),
        lastTestError: authFailure.message,
      });
      return authFailure;
    });
    await openTab();
    type("Hostname or IP", "typed-but-not-saved.example");
    fireEvent.click(screen.getByRole("button", { name: "Test SSH" }));

    expect(await screen.findByText("Last error")).toBeTruthy();
    // One title in the callout, one in the status card.
    expect(screen.getAllByText("SSH authentication failed")).toHaveLength(2);
    expect(screen.getByText("Authorize your public key on the server.")).toBeTruthy();
    expect(screen.getByText("ssh: dizoz@203.0.113.7: Permission denied (publickey).")).toBeTruthy();
    expect(field("Hostname or IP").value).toBe("203.0.113.7");
    expect(screen.getByText("Authentication failed")).toBeTruthy();
  });

  it.each([
    ["The server's host key has been revoked in known_hosts.", "Host key revoked", "REVOKED"],
    ["The server's host key does NOT match the key in known_hosts.", "Host key MISMATCH", "MISMATCH"],
  ])("a stored mismatch recorded as %j is badged %j, its host key %j", async (lastTestError, badge, hostKey) => {
    stored = storedConfig({ connectivityState: "host_key_mismatch", hostKeyState: "mismatch", lastTestError });
    await openTab();
    expect(await screen.findByText(badge)).toBeTruthy();
    expect(screen.getByText(hostKey)).toBeTruthy();
    expect(screen.getByText(lastTestError)).toBeTruthy();
  });

  it("a profile without an identity file says what ssh will use", async () => {
    shell.handle("list_connection_profiles", () => [
      {
        id: "p1",
        name: "Deploy",
        username: "dizoz",
        port: null,
        identityFile: null,
        jumpHost: null,
        address: "public",
        usageCount: 1,
        createdAt: "2026-01-01T00:00:00Z",
        updatedAt: "2026-01-01T00:00:00Z",
      },
    ]);
    stored = storedConfig({
      mode: "profile",
      profileAlias: null,
      connectionProfileId: "p1",
      connectionProfileName: "Deploy",
      host: "203.0.113.7",
      username: "dizoz",
    });
    await openTab();
    expect(await screen.findByText("ssh's default keys (~/.ssh/id_*) or a running agent")).toBeTruthy();
  });

  it("settings changed elsewhere replace unsaved edits", async () => {
    stored = storedConfig();
    const view = await openTab();
    fireEvent.change(screen.getByLabelText("Host alias"), { target: { value: "globex-root" } });
    stored = storedConfig({ mode: "manual", profileAlias: null, host: "10.9.8.7", port: 2200, username: "ops" });
    await act(() => view.cache.invalidateQueries({ queryKey: ["server"] }));
    await waitFor(() =>
      expect(screen.getByRole("radio", { name: "Manual host" }).getAttribute("aria-checked")).toBe("true"),
    );
    expect(field("Hostname or IP").value).toBe("10.9.8.7");
    expect(field("Port").value).toBe("2200");
    expect(field("Username").value).toBe("ops");
  });

  it("saving forgets the last result; Remove clears without asking", async () => {
    stored = storedConfig();
    shell.handle("test_ssh_connection", () => authFailure);
    shell.handle("clear_server_ssh_config", () => {
      stored = null;
      return null;
    });
    await openTab();
    fireEvent.click(screen.getByRole("button", { name: "Test SSH" }));
    expect(await screen.findByText("Authorize your public key on the server.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByText("Authorize your public key on the server.")).toBeNull());

    fireEvent.click(screen.getByRole("button", { name: "Test SSH" }));
    expect(await screen.findByText("Authorize your public key on the server.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Remove" })).toBeNull());
    expect(shell.callsOf("clear_server_ssh_config")).toEqual([{ serverId: "srv-1" }]);
    expect(screen.queryByText("Authorize your public key on the server.")).toBeNull();
    expect((screen.getByRole("button", { name: "Test SSH" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("SSH tab toasts", () => {
  const toasts = logToasts();

  it("each command says how it went; a failure keeps the button usable", async () => {
    stored = storedConfig();
    shell.handle("test_ssh_connection", () => {
      throw { kind: "ssh", message: "ssh is not installed" };
    });
    shell.handle("clear_server_ssh_config", () => {
      throw { kind: "database", message: "database is locked" };
    });
    await openTab();
    const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

    fireEvent.click(button("Save"));
    await waitFor(() => expect(toasts).toHaveLength(1));
    fireEvent.click(button("Test SSH"));
    await waitFor(() => expect(toasts).toHaveLength(2));
    await waitFor(() => expect(button("Test SSH").getAttribute("aria-busy")).toBeNull());
    fireEvent.click(button("Remove"));
    await waitFor(() => expect(toasts).toHaveLength(3));
    shell.handle("save_server_ssh_config", () => {
      throw { kind: "validation", message: "Alias not found" };
    });
    fireEvent.click(button("Save"));
    await waitFor(() => expect(toasts).toHaveLength(4));

    expect(toasts).toEqual([
      { kind: "success", title: "SSH settings saved", description: "Run “Test SSH” before the first health check." },
      { kind: "error", title: "SSH test failed to run", description: "ssh is not installed" },
      { kind: "error", title: "Could not remove", description: "database is locked" },
      { kind: "error", title: "Could not save SSH settings", description: "Alias not found" },
    ]);
    expect(button("Save").getAttribute("aria-busy")).toBeNull();
    expect(button("Test SSH").disabled).toBe(false);
  });
});

describe("host-key review", () => {
  const scan = (change: Partial<HostKeyScan> = {}): HostKeyScan => ({
    knownHostsName: "[203.0.113.7]:2022",
    hostname: "203.0.113.7",
    port: 2022,
    keys: [
      { keyType: "ssh-ed25519", fingerprint: "SHA256:aaaa" },
      { keyType: "ecdsa-sha2-nistp256", fingerprint: "SHA256:bbbb" },
    ],
    alreadyKnownIn: [],
    ...change,
  });

  const unknownKey: SshTestResult = {
    ...authFailure,
    state: "host_key_unknown",
    message: "Host key not trusted yet",
    hint: null,
    detail: null,
  };

  it("a failed test offers Review key; trusting sends every fingerprint and tests again", async () => {
    stored = storedConfig({ connectivityState: "host_key_unknown", hostKeyState: "untrusted" });
    const results = [
      unknownKey,
      {
        ...authFailure,
        state: "connected",
        ok: true,
        latencyMs: 180,
        effective: { hostname: "203.0.113.7", user: "dizoz", port: 2022, proxyJump: null },
      } as SshTestResult,
    ];
    shell.handle("test_ssh_connection", () => results.shift());
    shell.handle("scan_host_key", () => scan());
    shell.handle("trust_host_key", () => null);
    await openTab();
    expect(screen.getByText("Not trusted yet")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Test SSH" }));
    fireEvent.click(await screen.findByRole("button", { name: "Review key" }));

    const dialog = await screen.findByRole("dialog");
    expect(await within(dialog).findByText("SHA256:bbbb")).toBeTruthy();
    expect(within(dialog).getByText("[203.0.113.7]:2022")).toBeTruthy();
    const trust = within(dialog).getByRole("button", { name: "Trust this key" }) as HTMLButtonElement;
    expect(trust.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("checkbox"));
    expect(trust.disabled).toBe(false);
    fireEvent.click(trust);

    expect(await screen.findByText("Connected in 180 ms")).toBeTruthy();
    expect(screen.getByText("dizoz@203.0.113.7:2022")).toBeTruthy();
    expect(shell.callsOf("trust_host_key")).toEqual([
      { serverId: "srv-1", fingerprints: ["SHA256:aaaa", "SHA256:bbbb"] },
    ]);
    expect(shell.callsOf("test_ssh_connection")).toHaveLength(2);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("scans at every opening; a host already in known_hosts cannot be trusted; a failed trust stays in the dialog", async () => {
    stored = storedConfig({ hostKeyState: "untrusted" });
    let answerSecondScan: (value: HostKeyScan) => void = () => {};
    const scans = [
      Promise.resolve(
        scan({ alreadyKnownIn: ["/home/me/.ssh/known_hosts", "/home/me/app data/known_hosts", "/k/\u202egnp.exe"] }),
      ),
      new Promise<HostKeyScan>((resolve) => (answerSecondScan = resolve)),
    ];
    shell.handle("scan_host_key", () => scans.shift());
    shell.handle("trust_host_key", () => {
      throw { kind: "ssh", message: "The host key changed since the scan." };
    });
    await openTab();

    fireEvent.click(screen.getByRole("button", { name: "Review host key" }));
    let dialog = await screen.findByRole("dialog");
    expect(await within(dialog).findByText("This host already has an entry in known_hosts")).toBeTruthy();
    // Each file that names the host, with the command that edits that file under ssh's name for it.
    expect(within(dialog).getByText("ssh-keygen -R '[203.0.113.7]:2022' -f /home/me/.ssh/known_hosts")).toBeTruthy();
    expect(
      within(dialog).getByText("ssh-keygen -R '[203.0.113.7]:2022' -f '/home/me/app data/known_hosts'"),
    ).toBeTruthy();
    expect(within(dialog).getByText("/k/\u202egnp.exe")).toBeTruthy();
    expect(within(dialog).queryByRole("checkbox")).toBeNull();
    expect((within(dialog).getByRole("button", { name: "Trust this key" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    fireEvent.click(screen.getByRole("button", { name: "Review host key" }));
    dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Fetching host key…")).toBeTruthy();
    answerSecondScan(scan());
    fireEvent.click(await within(dialog).findByRole("checkbox"));
    expect(within(dialog).queryByText("This host already has an entry in known_hosts")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Trust this key" }));
    expect(await within(dialog).findByText("The host key changed since the scan.")).toBeTruthy();
    expect(within(dialog).getByText("Cannot trust this key here")).toBeTruthy();
    expect(shell.callsOf("scan_host_key")).toHaveLength(2);
    expect(shell.callsOf("test_ssh_connection")).toEqual([]);
  });
});
