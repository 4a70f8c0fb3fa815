import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { lazy, Suspense, useEffect, useState, type ComponentType } from "react";
import { HashRouter, Route, Routes } from "react-router";
import { Toaster } from "sonner";

import { TooltipProvider } from "../components/ui/Tooltip";
import { subscribeBackendEvents } from "../lib/backendEvents";
import { createQueryClient } from "../lib/queries";
import { AppLayout } from "./AppLayout";

const OverviewPage = lazy(() => import("../pages/OverviewPage"));
const WelcomePage = lazy(() => import("../pages/WelcomePage"));
const ServersPage = lazy(() => import("../pages/ServersPage"));
const ServerDetailPage = lazy(() => import("../pages/ServerDetailPage"));
const CompaniesPage = lazy(() => import("../pages/CompaniesPage"));
const SshProfilesPage = lazy(() => import("../pages/SshProfilesPage"));
const HistoryPage = lazy(() => import("../pages/HistoryPage"));
const SettingsPage = lazy(() => import("../pages/SettingsPage"));

// Nothing is drawn in the page area while a page's script loads.
function page(Page: ComponentType) {
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/welcome" element={page(WelcomePage)} />
      <Route element={<AppLayout />}>
        <Route path="/" element={page(OverviewPage)} />
        <Route path="/servers" element={page(ServersPage)} />
        <Route path="/servers/:id" element={page(ServerDetailPage)} />
        <Route path="/companies" element={page(CompaniesPage)} />
        <Route path="/ssh" element={page(SshProfilesPage)} />
        <Route path="/history" element={page(HistoryPage)} />
        <Route path="/settings" element={page(SettingsPage)} />
      </Route>
    </Routes>
  );
}

export function App({ cache: given }: { cache?: QueryClient }) {
  const [cache] = useState(() => given ?? createQueryClient());
  useEffect(() => subscribeBackendEvents(cache), [cache]);
  return (
    <QueryClientProvider client={cache}>
      <TooltipProvider>
        <HashRouter>
          <AppRoutes />
        </HashRouter>
        <Toaster position="top-right" richColors closeButton theme="system" />
      </TooltipProvider>
    </QueryClientProvider>
  );
}
