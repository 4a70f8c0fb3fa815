import { PageHeader } from "../components/PageHeader";

export default function CompaniesPage() {
  return <PageHeader title="Companies" />;
}
