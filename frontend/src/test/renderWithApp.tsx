import { QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter, useLocation } from "react-router";

import { TooltipProvider } from "../components/ui/Tooltip";
import { createQueryClient } from "../lib/queries";

// Shows where the router is, so a test can wait for a navigation.
function LocationProbe() {
  const location = useLocation();
  return <output data-testid="location">{`${location.pathname}${location.search}`}</output>;
}

export function renderWithApp(element: ReactNode, { path = "/" }: { path?: string } = {}) {
  const cache = createQueryClient();
  // A failing command fails at once instead of after the app's retry.
  cache.setDefaultOptions({
    ...cache.getDefaultOptions(),
    queries: { ...cache.getDefaultOptions().queries, retry: false },
  });
  const view = render(
    <QueryClientProvider client={cache}>
      <TooltipProvider>
        <MemoryRouter initialEntries={[path]}>
          {element}
          <LocationProbe />
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return { ...view, cache };
}
