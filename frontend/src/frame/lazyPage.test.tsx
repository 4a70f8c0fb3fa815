// @vitest-environment happy-dom
import { cleanup, render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { lazyPage } from "./lazyPage";

afterEach(cleanup);

const shown = (Page: React.ComponentType) =>
  render(
    <Suspense fallback={<p>waiting</p>}>
      <Page />
    </Suspense>,
  );

describe("lazyPage", () => {
  it("renders a preloaded page in the first render, without the fallback", async () => {
    let loads = 0;
    const entry = lazyPage(async () => {
      loads += 1;
      return { default: () => <p>the page</p> };
    });
    await entry.preload();
    shown(entry.Page);
    expect(screen.getByText("the page")).toBeTruthy();
    expect(screen.queryByText("waiting")).toBeNull();
    await entry.preload();
    expect(loads).toBe(1);
  });

  it("loads a page on its first showing when no preload ran, and again after a failed preload", async () => {
    let fail = true;
    const entry = lazyPage(async () => {
      if (fail) throw new Error("no script");
      return { default: () => <p>the page</p> };
    });
    await expect(entry.preload()).rejects.toThrow("no script");
    fail = false;
    shown(entry.Page);
    expect(screen.getByText("waiting")).toBeTruthy();
    expect(await screen.findByText("the page")).toBeTruthy();
  });
});
