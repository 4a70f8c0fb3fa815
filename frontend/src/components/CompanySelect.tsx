import type { SelectHTMLAttributes } from "react";

import { useAccounts } from "../lib/queries";
import { NativeSelect } from "./ui/Input";

// "all" stands for every company; any other value is an account's id.
export type CompanySelectProps = Omit<SelectHTMLAttributes<HTMLSelectElement>, "value" | "onChange" | "children"> & {
  value: string;
  onChange: (value: string) => void;
};

export function CompanySelect({ value, onChange, ...props }: CompanySelectProps) {
  const accounts = useAccounts();
  return (
    <NativeSelect {...props} value={value} onChange={(event) => onChange(event.target.value)}>
      <option value="all">All companies</option>
      {(accounts.data ?? []).map((account) => (
        <option key={account.id} value={account.id}>
          {account.displayName}
        </option>
      ))}
    </NativeSelect>
  );
}
