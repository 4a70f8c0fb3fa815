import { useId } from "react";

import { FieldError, FieldLabel, Input } from "../../components/ui/Input";

export type NumberSettingProps = {
  label: string;
  value: number;
  onChange: (value: number) => void;
  step?: number;
  unit?: string;
  // The message of a refused save, shown by the field that broke the rule.
  error?: string;
};

// An empty field hands on NaN, so a rule check can tell "cleared" from zero.
export function NumberSetting({ label, value, onChange, step = 1, unit, error }: NumberSettingProps) {
  const id = useId();
  const errorId = `${id}-error`;
  return (
    <div className="flex flex-col gap-1">
      <FieldLabel htmlFor={id}>{label}</FieldLabel>
      <div className="flex items-center gap-2">
        {/* The field fills its box, so the box sets the width and leaves the unit its line. */}
        <div className="w-24 shrink-0">
          <Input
            id={id}
            type="number"
            step={step}
            className="tabular-nums"
            invalid={error !== undefined}
            aria-describedby={error !== undefined ? errorId : undefined}
            value={Number.isFinite(value) ? value : ""}
            onChange={(event) => onChange(event.currentTarget.valueAsNumber)}
          />
        </div>
        {unit && <span className="whitespace-nowrap text-xs text-fg-muted">{unit}</span>}
      </div>
      <FieldError id={errorId} message={error} />
    </div>
  );
}
