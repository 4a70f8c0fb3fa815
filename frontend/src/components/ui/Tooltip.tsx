import { Tooltip as TooltipPrimitive } from "radix-ui";
import {
  cloneElement,
  isValidElement,
  useRef,
  useState,
  type FocusEvent,
  type PointerEvent,
  type ReactNode,
} from "react";

import { focusEvents, TriggerProxy, type ProxiedEvent } from "./TriggerProxy";

export function TooltipProvider({ children }: { children: ReactNode }) {
  return <TooltipPrimitive.Provider delayDuration={250}>{children}</TooltipPrimitive.Provider>;
}

export type TooltipProps = {
  // A function runs only once a hover or focus has armed the tooltip.
  content?: ReactNode | (() => ReactNode);
  side?: "top" | "bottom" | "left" | "right";
  // Room for a long value shown whole.
  wide?: boolean;
  children: ReactNode;
};

type Arming = { node: HTMLElement; by: "pointer" | "focus" };

type TriggerChildProps = {
  onPointerEnter?: (event: PointerEvent<HTMLElement>) => void;
  onPointerDown?: (event: PointerEvent<HTMLElement>) => void;
  onFocus?: (event: FocusEvent<HTMLElement>) => void;
};

// A long table holds hundreds of tooltips that are never shown: until the first hover or focus a
// tooltip is only its child. Its machinery then mounts beside the child, not around it, so the
// child keeps its node (and its focus and hover) and takes the trigger's listeners and attributes.
export function Tooltip({ content, side = "top", wide = false, children }: TooltipProps) {
  const [arming, setArming] = useState<Arming | null>(null);
  const pressed = useRef(false);
  if (content === undefined || content === null || content === "") return <>{children}</>;
  if (!isValidElement<TriggerChildProps>(children)) return <>{children}</>;

  const own = children.props;
  const arm = (node: HTMLElement, by: Arming["by"]) => {
    if (arming?.node !== node) setArming({ node, by });
  };
  const child = cloneElement(children, {
    onPointerEnter: (event: PointerEvent<HTMLElement>) => {
      own.onPointerEnter?.(event);
      pressed.current = false;
      arm(event.currentTarget, "pointer");
    },
    onPointerDown: (event: PointerEvent<HTMLElement>) => {
      own.onPointerDown?.(event);
      pressed.current = true;
    },
    onFocus: (event: FocusEvent<HTMLElement>) => {
      own.onFocus?.(event);
      arm(event.currentTarget, "focus");
    },
  });

  return (
    <>
      {child}
      {arming && (
        <TooltipPrimitive.Root>
          <TooltipPrimitive.Trigger asChild>
            <TriggerProxy
              node={arming.node}
              events={tooltipEvents}
              attributes={tooltipAttributes}
              onAttached={(call) => {
                // The event that armed the tooltip came before its listeners: replay it.
                const { node, by } = arming;
                if (by === "pointer" && !pressed.current && node.matches(":hover"))
                  call("onPointerMove", new MouseEvent("pointermove"));
                else if (by === "focus" && node.contains(document.activeElement))
                  call("onFocus", new FocusEvent("focusin"));
              }}
            />
          </TooltipPrimitive.Trigger>
          <TooltipPrimitive.Portal>
            <TooltipPrimitive.Content
              side={side}
              sideOffset={6}
              className={`z-50 ${wide ? "max-w-[min(36rem,90vw)]" : "max-w-xs"} rounded-md bg-fg px-2 py-1 text-[11px] text-page shadow`}
            >
              {typeof content === "function" ? content() : content}
            </TooltipPrimitive.Content>
          </TooltipPrimitive.Portal>
        </TooltipPrimitive.Root>
      )}
    </>
  );
}

const tooltipEvents: readonly ProxiedEvent[] = [
  ["onPointerMove", "pointermove"],
  ["onPointerLeave", "pointerleave"],
  ["onPointerDown", "pointerdown"],
  ["onClick", "click"],
  ...focusEvents,
];
const tooltipAttributes = ["aria-describedby", "data-state"];
