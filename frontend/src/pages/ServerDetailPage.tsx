import { lazy, Suspense } from "react";
import { useParams, useSearchParams } from "react-router";

import { PageHeader } from "../components/PageHeader";
import { ErrorCard } from "../components/States";
import { Skeleton } from "../components/ui/Feedback";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../components/ui/Tabs";
import { useServer } from "../lib/queries";
import { DizozTab } from "./server/DizozTab";
import { HealthTab } from "./server/HealthTab";
import { LiveTab } from "./server/live/LiveTab";
import { ServerHeader } from "./server/ServerHeader";
import { ServerLifecycleBanner } from "./server/ServerLifecycleBanner";
import { SshTab } from "./server/ssh/SshTab";

// The charting library loads with the first tab that draws a chart, not with the page.
const HistoryTab = lazy(() => import("./server/HistoryTab").then((module) => ({ default: module.HistoryTab })));

const tabs = [
  { value: "overview", label: "Health" },
  { value: "live", label: "Live" },
  { value: "history", label: "History" },
  { value: "ssh", label: "SSH" },
  { value: "dizoz", label: "Dizoz" },
];

export default function ServerDetailPage() {
  const { id = "" } = useParams();
  const server = useServer(id);
  const [search, setSearch] = useSearchParams();
  const tab = search.get("tab") ?? "overview";
  // With no known tab chosen, the focus passing through the tab list chooses none: Enter or a click does.
  const known = tabs.some(({ value }) => value === tab);

  // Before the server is known the page still has a heading, where the focus starts and where it
  // goes when Retry gives way to the placeholder.
  if (server.isPending || server.isError) {
    return (
      <>
        <PageHeader title="Server" />
        {server.isPending ? (
          <Skeleton className="h-48 w-full" />
        ) : (
          <ErrorCard error={server.error} onRetry={() => server.refetch()} />
        )}
      </>
    );
  }

  return (
    <>
      <ServerHeader detail={server.data} />
      <ServerLifecycleBanner server={server.data.item} />
      {/* Only the chosen tab's panel is mounted; an unknown value mounts none. */}
      <Tabs
        value={tab}
        activationMode={known ? "automatic" : "manual"}
        onValueChange={(value) => setSearch({ tab: value }, { replace: true })}
      >
        <TabsList>
          {tabs.map(({ value, label }) => (
            <TabsTrigger key={value} value={value}>
              {label}
            </TabsTrigger>
          ))}
        </TabsList>
        <TabsContent value="overview">
          <HealthTab detail={server.data} />
        </TabsContent>
        <TabsContent value="live">
          <LiveTab server={server.data.item} />
        </TabsContent>
        <TabsContent value="history">
          <Suspense fallback={<Skeleton className="h-64 w-full" />}>
            <HistoryTab serverId={id} />
          </Suspense>
        </TabsContent>
        <TabsContent value="ssh">
          <SshTab server={server.data.item} />
        </TabsContent>
        <TabsContent value="dizoz">
          <DizozTab server={server.data.item} />
        </TabsContent>
      </Tabs>
    </>
  );
}
