import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { Suspense, useEffect, useState, type ComponentType, type CSSProperties } from "react";
import { HashRouter, Route, Routes } from "react-router";
import { Toaster } from "sonner";

import { TooltipProvider } from "../components/ui/Tooltip";
import { subscribeBackendEvents } from "../lib/backendEvents";
import { createQueryClient, prefetchServersPage } from "../lib/queries";
import OverviewPage from "../pages/OverviewPage";
import { AppLayout } from "./AppLayout";
import { lazyPage } from "./lazyPage";
import { startRoute } from "./startRender";
import { useAppliedTheme } from "../lib/theme";
import { errorToasterId } from "../lib/toasts";
import { sidebarEntriesEndVariable, sidebarFootVariable } from "./Sidebar";
import { useHeadingFocusOnNavigate } from "./useHeadingFocusOnNavigate";

// The overview is where the window opens: its script is part of the start's, so its first render
// waits for no other script. The other pages load when first shown or preloaded.
const pages = {
  welcome: lazyPage(() => import("../pages/WelcomePage")),
  servers: lazyPage(() => import("../pages/ServersPage")),
  serverDetail: lazyPage(() => import("../pages/ServerDetailPage")),
  companies: lazyPage(() => import("../pages/CompaniesPage")),
  sshProfiles: lazyPage(() => import("../pages/SshProfilesPage")),
  history: lazyPage(() => import("../pages/HistoryPage")),
  settings: lazyPage(() => import("../pages/SettingsPage")),
};

// The server list is where most visits go, and its script adds little to the start's; the other
// pages keep loading when first shown, so the start does not fetch every page's script.
function preloadPages(): Promise<void> {
  return pages.servers.preload().then(() => undefined);
}

// In the sidebar, above its foot, as wide as the sidebar leaves room for: the one part of the
// window where no control of the page lies. Without a sidebar (the welcome page), in the corner.
const toastOffset = { left: "8px", bottom: `calc(var(${sidebarFootVariable}, 0px) + 8px)` };
const toastWidth = { "--width": "204px" } as CSSProperties;
// Errors from the top of that part down, each in full and until it is closed, clear of the notices
// that come after them.
const errorOffset = { left: "8px", top: `calc(var(${sidebarEntriesEndVariable}, 0px) + 8px)` };

// Nothing is drawn in the page area while a page's script loads.
function page({ Page }: { Page: ComponentType }) {
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

export function AppRoutes() {
  useHeadingFocusOnNavigate();
  return (
    <Routes>
      <Route path="/welcome" element={page(pages.welcome)} />
      <Route element={<AppLayout />}>
        <Route path="/" element={<OverviewPage />} />
        <Route path="/servers" element={page(pages.servers)} />
        <Route path="/servers/:id" element={page(pages.serverDetail)} />
        <Route path="/companies" element={page(pages.companies)} />
        <Route path="/ssh" element={page(pages.sshProfiles)} />
        <Route path="/history" element={page(pages.history)} />
        <Route path="/settings" element={page(pages.settings)} />
      </Route>
    </Routes>
  );
}

function Toasters() {
  const theme = useAppliedTheme();
  return (
    <>
      <Toaster position="bottom-left" offset={toastOffset} style={toastWidth} richColors closeButton theme={theme} />
      <Toaster
        id={errorToasterId}
        position="top-left"
        offset={errorOffset}
        style={toastWidth}
        expand
        duration={Infinity}
        richColors
        closeButton
        theme={theme}
        containerAriaLabel="Errors"
      />
    </>
  );
}

export function App({ cache: given }: { cache?: QueryClient }) {
  const [cache] = useState(() => given ?? createQueryClient());
  useEffect(() => subscribeBackendEvents(cache), [cache]);
  // The router renders a new address in a later task; the server list's commands go out first.
  useEffect(() => {
    const onHashChange = () => {
      if (startRoute(location.hash) === "/servers") void prefetchServersPage(cache);
    };
    window.addEventListener("hashchange", onHashChange);
    return () => window.removeEventListener("hashchange", onHashChange);
  }, [cache]);
  // After the first page, while nobody waits for it.
  useEffect(() => {
    void preloadPages().catch(() => undefined);
  }, []);
  return (
    <QueryClientProvider client={cache}>
      <TooltipProvider>
        <HashRouter>
          <AppRoutes />
        </HashRouter>
        <Toasters />
      </TooltipProvider>
    </QueryClientProvider>
  );
}
