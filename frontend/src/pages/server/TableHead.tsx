import { cn } from "../../components/ui/cn";

export function TableHead({ headings, className }: { headings: string[]; className?: string }) {
  return (
    <thead className={cn("text-xs text-fg-muted", className)}>
      <tr>
        {headings.map((heading) => (
          <th key={heading} className="px-2 py-1.5 font-medium">
            {heading}
          </th>
        ))}
      </tr>
    </thead>
  );
}
