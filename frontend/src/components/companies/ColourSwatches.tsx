import { companyColours } from "./companyModel";

export function ColourSwatches({ value, onChange }: { value: string; onChange: (colour: string) => void }) {
  return (
    <div role="radiogroup" aria-label="Company colour" className="flex flex-wrap gap-2">
      {companyColours.map((colour) => (
        <button
          key={colour}
          type="button"
          role="radio"
          aria-checked={value === colour}
          aria-label={colour}
          onClick={() => onChange(colour)}
          className={`size-6 rounded-full ${value === colour ? "ring-2 ring-fg ring-offset-2 ring-offset-surface" : ""}`}
          style={{ background: colour }}
        />
      ))}
    </div>
  );
}
