import { useRef } from "react";
import { Outlet, useLocation, useNavigate } from "react-router";

import { RunProgressStack } from "../components/RunProgress";
import { useSettings } from "../lib/queries";
import { useThemeSync } from "../lib/theme";
import { DemoBanner } from "./DemoBanner";
import { PageErrorBoundary } from "./PageErrorBoundary";
import { Sidebar } from "./Sidebar";
import { useScrollPerEntry } from "./useScrollPerEntry";

export function AppLayout() {
  const location = useLocation();
  const navigate = useNavigate();
  const settings = useSettings();
  useThemeSync(settings.data?.settings.theme);
  const pageArea = useRef<HTMLElement>(null);
  useScrollPerEntry(pageArea);
  return (
    <div className="flex h-full">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col bg-page">
        <DemoBanner />
        <main ref={pageArea} className="cvn-page-area min-h-0 flex-1 overflow-y-auto px-6 lg:px-8 2xl:px-10">
          <PageErrorBoundary key={location.pathname} onGoHome={() => navigate("/")}>
            <Outlet />
          </PageErrorBoundary>
        </main>
      </div>
      <RunProgressStack />
    </div>
  );
}
