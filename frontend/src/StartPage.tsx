import { useEffect, useState } from "react";

import { api, errorMessage } from "./lib/api";

type VersionState = { state: "loading" } | { state: "ready"; version: string } | { state: "failed"; message: string };

export function StartPage() {
  const [version, setVersion] = useState<VersionState>({ state: "loading" });

  useEffect(() => {
    let current = true;
    api.getAppInfo().then(
      (info) => current && setVersion({ state: "ready", version: info.version }),
      (error: unknown) => current && setVersion({ state: "failed", message: errorMessage(error) }),
    );
    return () => {
      current = false;
    };
  }, []);

  return (
    <main className="start">
      <img src="/logo.svg" alt="" width={64} height={64} />
      <h1>Corvane</h1>
      {version.state === "ready" && <p id="version">Version {version.version}</p>}
      {version.state === "loading" && <p className="muted">Loading…</p>}
      {version.state === "failed" && (
        <p id="error" role="alert">
          {version.message}
        </p>
      )}
    </main>
  );
}
