import "./MaskIcon.css";

import { cn } from "./cn";

export type MaskIconProps = { className?: string };
export type MaskIconComponent = ((props: MaskIconProps) => React.JSX.Element) & { displayName?: string };

// An icon of the set drawn as a mask over the text colour; the size comes from the class, as for
// the set's own components. Always decorative: the text or the control beside it names it.
export function maskIcon(name: string): MaskIconComponent {
  const Icon = ({ className }: MaskIconProps) => <span aria-hidden className={cn("cvn-icon", `cvn-icon-${name}`, className)} />;
  Icon.displayName = name;
  return Icon;
}

export const CircleCheckIcon = maskIcon("circle-check");
export const TriangleAlertIcon = maskIcon("triangle-alert");
export const OctagonAlertIcon = maskIcon("octagon-alert");
export const SignalZeroIcon = maskIcon("signal-zero");
export const CircleHelpIcon = maskIcon("circle-help");
export const ClockIcon = maskIcon("clock");
export const PlugIcon = maskIcon("plug");
export const EllipsisIcon = maskIcon("ellipsis");
