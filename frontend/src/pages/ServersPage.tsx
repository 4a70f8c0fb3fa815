import { PageHeader } from "../components/PageHeader";

export default function ServersPage() {
  return <PageHeader title="All Servers" />;
}
