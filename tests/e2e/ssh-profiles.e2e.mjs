// The SSH profiles page in the real window: the scan only after consent, a suggested match saved,
// and a shared connection profile created, applied and deleted. Run: node ssh-profiles.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { Key, e2eHarness, run, waitFor } from "./harness.mjs";

const h = e2eHarness();

async function sql(database, statement) {
  const { stdout } = await run("sqlite3", [database, statement]);
  return stdout.trim();
}

const demoDatabase = (session) => path.join(session.dataFolder, "demo.sqlite");
const dialogOpen = (session) => session.script("return !!document.querySelector('[role=dialog]');");
const waitDialogClosed = (session) => waitFor("the dialog closed", async () => !(await dialogOpen(session)));
const aliasRows = (session) =>
  session.script(
    "return [...document.querySelectorAll('[data-testid=discovered-alias]')].map((row) => row.innerText.replace(/\\s+/g, ' ').trim());",
  );

async function openPage(session) {
  await session.go("#/ssh", "SSH Profiles");
  await session.waitText("Discovered aliases");
}

test("scanning asks first, and a suggested match is saved", async (t) => {
  const home = await h.freshHome("scan");
  const first = await h.startSession("scan-1", { home });
  await openPage(first);
  await first.waitText("9 aliases");
  await first.close();

  // The seeded demo data comes with scanned aliases; without them the page starts from "never scanned".
  const database = demoDatabase(first);
  await sql(database, "DELETE FROM ssh_profiles;");
  const session = await h.startSession("scan-2", { home });
  await openPage(session);

  await t.test("before a scan there are no aliases and no suggestions", async () => {
    await session.waitText("Not scanned yet. Scanning only happens when you click the button.");
    const text = await session.waitText(
      "No suggestion for: globex-staging. Configure these from each server’s SSH tab.",
    );
    assert.match(text, /No suggestions/);
    assert.match(
      text,
      /No scanned SSH profile matches these servers by IP or name\. Scan your SSH config, or configure servers manually from their SSH tab\./,
    );
    await session.screenshot("ssh-profiles-not-scanned");
  });

  await t.test("the consent dialog scans nothing when closed with Escape or Cancel", async () => {
    await session.clickNamed("Scan ~/.ssh/config");
    const text = await session.waitText("Scan local SSH profiles?");
    assert.match(text, /asks OpenSSH \(`ssh -G <alias>`\) for each alias's effective settings\./);
    assert.match(text, /Only use SSH configurations you trust/);
    assert.match(text, /Private key contents are never read or copied\./);
    await session.screenshot("ssh-profiles-scan-dialog");
    await session.script("document.documentElement.classList.add('dark'); return null;");
    await session.screenshot("ssh-profiles-scan-dialog-dark");
    await session.script("document.documentElement.classList.remove('dark'); return null;");
    // It opens on the choice that runs nothing: a second Enter cancels, it does not scan.
    await waitFor("the focus on Cancel", async () => (await session.focused())?.text === "Cancel");
    await session.keys(Key.Enter);
    await waitDialogClosed(session);
    assert.equal(await sql(database, "SELECT count(*) FROM ssh_profiles;"), "0");

    await session.clickNamed("Scan ~/.ssh/config");
    await session.waitText("Scan local SSH profiles?");
    await session.keys(Key.Escape);
    await waitDialogClosed(session);

    await session.clickNamed("Scan ~/.ssh/config");
    await session.clickNamed("Cancel");
    await waitDialogClosed(session);
    assert.equal(await sql(database, "SELECT count(*) FROM ssh_profiles;"), "0");
    assert.match(await session.bodyText(), /Not scanned yet\./);
  });

  await t.test("Scan now fills the aliases and the suggestions without leaving the page", async () => {
    await session.clickNamed("Scan ~/.ssh/config");
    await session.clickNamed("Scan now");
    await session.waitText("Found 9 SSH host aliases");
    await waitDialogClosed(session);
    await session.waitText(/9 aliases · scanned/);
    const aliases = await aliasRows(session);
    assert.equal(aliases.length, 9);
    assert.ok(
      aliases.includes("globex-internal 10.20.0.5 dizoz 22 only ~/.ssh/id_ed25519 globex-bastion"),
      aliases.join("\n"),
    );
    assert.equal(await sql(database, "SELECT count(*) FROM ssh_profiles;"), "9");

    // The one server without SSH settings matches an alias by its public address.
    await session.waitText("Use selected (1)");
    const row = await session.script(
      "const box = document.querySelector('[role=checkbox][aria-label=\"Use globex-staging-root for globex-staging\"]');" +
        "return box && { checked: box.getAttribute('aria-checked'), text: box.closest('tr').innerText.replace(/\\s+/g, ' ').trim() };",
    );
    assert.equal(row.checked, "true");
    assert.match(row.text, /globex-staging globex-staging-root high root@198\.51\.100\.24:22 key ~\/\.ssh\/id_ed25519/);
    assert.match(row.text, /connects as root/);
    await session.screenshot("ssh-profiles-scanned");
  });

  await t.test("the company select narrows the suggestions through the address", async () => {
    const accounts = await h.callClient(session, "CvnClient.api.listAccounts()");
    assert.equal(accounts.ok, true, JSON.stringify(accounts));
    const idOf = Object.fromEntries(accounts.value.map((account) => [account.displayName, account.id]));
    const hash = () => session.script("return location.hash;");

    await session.choose("select[aria-label='Company']", "Globex Ltd");
    await waitFor("the Globex address", async () => (await hash()) === `#/ssh?account=${idOf["Globex Ltd"]}`);
    await session.waitText("Use selected (1)");
    // The page follows the address a moment after it changes; each step waits for a view that
    // differs from the one before.
    await session.choose("select[aria-label='Company']", "Acme Corp");
    await waitFor("the Acme address", async () => (await hash()) === `#/ssh?account=${idOf["Acme Corp"]}`);
    await session.waitText(
      "Every server already has an SSH configuration. Change individual servers from their SSH tab.",
    );
    await session.choose("select[aria-label='Company']", "All companies");
    await waitFor("the address without a company", async () => (await hash()) === "#/ssh");
    await session.waitText("Use selected (1)");
  });

  await t.test("unticking the match disables Use selected; ticking it again saves it", async () => {
    await session.clickNamed("Use globex-staging-root for globex-staging", { role: "checkbox" });
    await waitFor("Use selected (0) disabled", () =>
      session.script(
        "return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Use selected (0)')?.disabled === true;",
      ),
    );
    await session.clickNamed("Use globex-staging-root for globex-staging", { role: "checkbox" });
    await session.clickNamed("Use selected (1)");
    const text = await session.waitText("Saved SSH profile for 1 server");
    assert.match(text, /Test the connections before running health checks\./);
    await session.waitText(
      "Every server already has an SSH configuration. Change individual servers from their SSH tab.",
    );
    assert.equal(
      await sql(
        database,
        "SELECT c.mode || ' ' || c.profile_alias || ' ' || c.match_confidence FROM server_ssh_config c" +
          " JOIN servers s ON s.id = c.server_id WHERE s.name = 'globex-staging';",
      ),
      "alias globex-staging-root high",
    );
  });

  await t.test("the servers page shows the new alias for that server", async () => {
    await session.go("#/servers", "All Servers");
    await waitFor("globex-staging's alias", () =>
      session.script(
        "const row = [...document.querySelectorAll('[data-testid=server-row]')].find((r) => r.querySelector('td:nth-child(2) button').textContent === 'globex-staging');" +
          "return !!row && /globex-staging-root/.test(row.querySelector('td:nth-child(4)').innerText);",
      ),
    );
  });

  await session.close();
});

test("a shared connection profile: created, applied, deleted", async (t) => {
  const session = await h.startSession("profiles", { home: await h.freshHome("profiles") });
  await openPage(session);
  await session.waitText("No shared profiles yet.");
  const database = demoDatabase(session);

  await t.test("the new-profile form starts on the name, checks the port, and Escape closes it", async () => {
    await session.clickNamed("New profile");
    await session.waitText("New shared connection profile");
    await waitFor("the name field focused", async () => (await session.focused())?.id === "profile-name");
    assert.equal(await session.script("return document.getElementById('profile-username').value;"), "dizoz");
    await session.screenshot("ssh-profiles-new-profile-dialog");
    await session.keys(Key.Escape);
    await waitDialogClosed(session);
  });

  await t.test("a port out of range is refused before anything is saved", async () => {
    await session.clickNamed("New profile");
    await session.type("#profile-name", "Fleet agent");
    await session.type("#profile-port", "70000");
    await session.clickNamed("Create");
    await session.waitText("1-65535");
    assert.equal(await dialogOpen(session), true);
    assert.equal(await sql(database, "SELECT count(*) FROM connection_profiles;"), "0");
    await session.erase("#profile-port");
  });

  await t.test("Return creates it and the apply dialog opens for it", async () => {
    await session.click("#profile-name");
    await session.keys(Key.Enter);
    await session.waitText("Created “Fleet agent”");
    const text = await session.waitText("Apply “Fleet agent”");
    assert.match(text, /Servers will connect as dizoz@<public IP>\./);
    assert.match(text, /Also replace servers that already have an SSH setup/);
    assert.equal(
      await sql(database, "SELECT name || ' ' || username || ' ' || ifnull(port, 'null') FROM connection_profiles;"),
      "Fleet agent dizoz null",
    );
    await session.screenshot("ssh-profiles-apply-dialog");
  });

  await t.test("applying to all companies changes only the server without SSH settings", async () => {
    await session.clickNamed("Apply");
    const text = await session.waitText("Profile applied");
    // globex-internal has only a private address, which a public profile cannot use.
    assert.match(
      text,
      /1 server now uses “Fleet agent” · 7 kept their existing SSH setup · 1 has no public IP: globex-internal\. Test connections before checking\./,
    );
    assert.equal(
      await sql(
        database,
        "SELECT s.name FROM server_ssh_config c JOIN servers s ON s.id = c.server_id WHERE c.mode = 'profile';",
      ),
      "globex-staging",
    );
    await waitDialogClosed(session);
    await session.waitText("used by 1 server");
    // No key named: what ssh falls back to, which is no agent unless one runs.
    assert.match(
      await session.bodyText(),
      /dizoz@<public IP> · ssh's default keys \(~\/\.ssh\/id_\*\) or a running agent/,
    );
    await session.screenshot("ssh-profiles-profile-applied");
  });

  await t.test("deleting it, after one Escape, leaves its server without SSH settings", async () => {
    await session.clickNamed("Delete Fleet agent");
    const text = await session.waitText("Delete “Fleet agent”?");
    assert.match(
      text,
      /1 server uses this profile and will have no SSH configuration afterwards\. Its history is kept\./,
    );
    await session.screenshot("ssh-profiles-delete-dialog");
    await session.keys(Key.Escape);
    await waitDialogClosed(session);
    assert.equal(await sql(database, "SELECT count(*) FROM connection_profiles;"), "1");

    await session.clickNamed("Delete Fleet agent");
    await session.clickNamed("Delete profile");
    const done = await session.waitText("Deleted “Fleet agent”");
    assert.match(done, /1 server no longer has SSH configured\./);
    await session.waitText("No shared profiles yet.");
    assert.equal(await sql(database, "SELECT count(*) FROM connection_profiles;"), "0");
    // The server is unconfigured again, so it is offered its match once more.
    await session.waitText("Use selected (1)");
  });

  await session.close();
});
