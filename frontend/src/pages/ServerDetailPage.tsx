import { useParams } from "react-router";

import { PageHeader } from "../components/PageHeader";
import { useServer } from "../lib/queries";

export default function ServerDetailPage() {
  const { id = "" } = useParams();
  const server = useServer(id);
  return <PageHeader title={server.data?.item.name ?? "Server"} />;
}
