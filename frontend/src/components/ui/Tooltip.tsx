import { Tooltip as TooltipPrimitive } from "radix-ui";
import {
  cloneElement,
  isValidElement,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type PointerEvent,
  type ReactNode,
  type Ref,
} from "react";

export function TooltipProvider({ children }: { children: ReactNode }) {
  return <TooltipPrimitive.Provider delayDuration={250}>{children}</TooltipPrimitive.Provider>;
}

export type TooltipProps = {
  content?: ReactNode;
  side?: "top" | "bottom" | "left" | "right";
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
export function Tooltip({ content, side = "top", children }: TooltipProps) {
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
            <TriggerProxy arming={arming} pressed={pressed} />
          </TooltipPrimitive.Trigger>
          <TooltipPrimitive.Portal>
            <TooltipPrimitive.Content
              side={side}
              sideOffset={6}
              className="z-50 max-w-xs rounded-md bg-fg px-2 py-1 text-[11px] text-page shadow"
            >
              {content}
            </TooltipPrimitive.Content>
          </TooltipPrimitive.Portal>
        </TooltipPrimitive.Root>
      )}
    </>
  );
}

type Listener = (event: Event) => void;

// React's bubbling focus and blur are focusin and focusout on the node.
const triggerEvents = [
  ["onPointerMove", "pointermove"],
  ["onPointerLeave", "pointerleave"],
  ["onPointerDown", "pointerdown"],
  ["onFocus", "focusin"],
  ["onBlur", "focusout"],
  ["onClick", "click"],
] as const;

type TriggerProxyProps = {
  arming: Arming;
  pressed: { current: boolean };
  ref?: Ref<HTMLElement>;
  "aria-describedby"?: string;
  "data-state"?: string;
} & Partial<Record<(typeof triggerEvents)[number][0], Listener>>;

function setAttribute(node: HTMLElement, name: string, value: string | undefined) {
  if (value === undefined) node.removeAttribute(name);
  else node.setAttribute(name, value);
}

// Renders nothing: hands the trigger's ref, listeners and attributes to the armed node.
function TriggerProxy(props: TriggerProxyProps) {
  const { arming, pressed, ref } = props;
  const latest = useRef(props);
  latest.current = props;

  useLayoutEffect(() => {
    if (typeof ref === "function") {
      const cleanup = ref(arming.node);
      return () => {
        if (typeof cleanup === "function") cleanup();
        else ref(null);
      };
    }
    if (ref) {
      ref.current = arming.node;
      return () => {
        ref.current = null;
      };
    }
  }, [ref, arming.node]);

  const describedBy = props["aria-describedby"];
  const state = props["data-state"];
  useLayoutEffect(() => setAttribute(arming.node, "aria-describedby", describedBy), [arming.node, describedBy]);
  useLayoutEffect(() => setAttribute(arming.node, "data-state", state), [arming.node, state]);

  useEffect(() => {
    const { node, by } = arming;
    const attached = triggerEvents.map(([prop, type]) => {
      const listener = (event: Event) => latest.current[prop]?.(event);
      node.addEventListener(type, listener);
      return () => node.removeEventListener(type, listener);
    });
    // The event that armed the tooltip came before its listeners: replay it.
    if (by === "pointer" && !pressed.current && node.matches(":hover")) {
      latest.current.onPointerMove?.(new MouseEvent("pointermove"));
    } else if (by === "focus" && node.contains(document.activeElement)) {
      latest.current.onFocus?.(new FocusEvent("focusin"));
    }
    return () => attached.forEach((detach) => detach());
  }, [arming, pressed]);

  return null;
}
