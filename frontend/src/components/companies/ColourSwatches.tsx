import { RadioGroup } from "radix-ui";

import { companyColours } from "./companyModel";

// One Tab stop; the arrow keys move between the colours and choose.
export function ColourSwatches({ value, onChange }: { value: string; onChange: (colour: string) => void }) {
  return (
    <RadioGroup.Root
      aria-label="Company colour"
      value={value}
      onValueChange={onChange}
      className="flex flex-wrap gap-2"
    >
      {companyColours.map((colour) => (
        <RadioGroup.Item
          key={colour}
          value={colour}
          aria-label={colour}
          className={`size-6 rounded-full ${value === colour ? "ring-2 ring-fg ring-offset-2 ring-offset-surface" : ""}`}
          style={{ background: colour }}
        />
      ))}
    </RadioGroup.Root>
  );
}
