import { useId } from "react";

import { FieldLabel, Input } from "../../components/ui/Input";

export type NumberSettingProps = {
  label: string;
  value: number;
  onChange: (value: number) => void;
  step?: number;
  unit?: string;
};

// An empty field hands on NaN, so a rule check can tell "cleared" from zero.
export function NumberSetting({ label, value, onChange, step = 1, unit }: NumberSettingProps) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1">
      <FieldLabel htmlFor={id}>{label}</FieldLabel>
      <div className="flex items-center gap-2">
        <Input
          id={id}
          type="number"
          step={step}
          className="w-24 tabular-nums"
          value={Number.isFinite(value) ? value : ""}
          onChange={(event) => onChange(event.currentTarget.valueAsNumber)}
        />
        {unit && <span className="text-xs text-fg-muted">{unit}</span>}
      </div>
    </div>
  );
}
