import { PageHeader } from "../components/PageHeader";

export default function SshProfilesPage() {
  return <PageHeader title="SSH Profiles" />;
}
