// @vitest-environment happy-dom
import { cleanup, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import type { ServerListItem } from "../../lib/api";
import { renderWithApp } from "../../test/renderWithApp";
import { sampleServer } from "../../test/serverFixture";
import { DizozTab } from "./DizozTab";

afterEach(cleanup);

describe("Dizoz tab", () => {
  // The detail page shows "Ready" too, unlike the servers table.
  it.each<[Partial<ServerListItem>, string]>([
    [{}, "Ready"],
    [{ isReady: false }, "Provisioning"],
    [{ revoked: true }, "Revoked"],
    [{ dizozState: "missing" }, "Missing"],
  ])("the metadata card carries the lifecycle badge %o", (change, badge) => {
    renderWithApp(<DizozTab server={sampleServer(change)} />);
    const card = screen.getByText("Dizoz metadata").closest("div.rounded-xl") as HTMLElement;
    expect(card.textContent).toContain(badge);
  });
});
