import { DropdownMenu } from "radix-ui";
import {
  cloneElement,
  useState,
  type ComponentProps,
  type FocusEvent as ReactFocusEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
  type ReactNode,
} from "react";

import { cn } from "./cn";
import { TriggerProxy, type ProxiedEvent } from "./TriggerProxy";

type Arming = { node: HTMLElement; owner?: string; replay?: { prop: string; event: Event } };

type MenuTriggerProps = {
  onPointerEnter?: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerDown?: (event: ReactPointerEvent<HTMLElement>) => void;
  onKeyDown?: (event: ReactKeyboardEvent<HTMLElement>) => void;
  onFocus?: (event: ReactFocusEvent<HTMLElement>) => void;
};

const menuEvents: readonly ProxiedEvent[] = [
  ["onPointerDown", "pointerdown"],
  ["onKeyDown", "keydown"],
];
const menuAttributes = [
  "id",
  "aria-haspopup",
  "aria-expanded",
  "aria-controls",
  "data-state",
  "data-disabled",
  "disabled",
];
const closedTrigger = { "aria-haspopup": "menu", "aria-expanded": false, "data-state": "closed" } as const;

// Until the pointer or the focus first reaches its trigger a menu is only that trigger, closed;
// its machinery then mounts beside it (a long table holds one per row). A trigger that stays in
// place for another owner (a table row showing another server) is disarmed, so an open menu closes
// instead of offering the new owner's items.
export function Menu({
  trigger,
  owner,
  children,
}: {
  trigger: ReactElement<MenuTriggerProps>;
  owner?: string;
  children: ReactNode;
}) {
  const [state, setArming] = useState<Arming | null>(null);
  const arming = state && state.owner === owner ? state : null;
  const own = trigger.props;
  const arm = (node: HTMLElement, replay?: Arming["replay"]) => {
    if (arming?.node !== node) setArming({ node, owner, replay });
  };
  const triggerNode = cloneElement(trigger, {
    ...(arming ? {} : closedTrigger),
    onPointerEnter: (event: ReactPointerEvent<HTMLElement>) => {
      own.onPointerEnter?.(event);
      arm(event.currentTarget);
    },
    onFocus: (event: ReactFocusEvent<HTMLElement>) => {
      own.onFocus?.(event);
      arm(event.currentTarget);
    },
    // A press or key before the machinery is there is handed to it once it is.
    onPointerDown: (event: ReactPointerEvent<HTMLElement>) => {
      own.onPointerDown?.(event);
      if (!arming) arm(event.currentTarget, { prop: "onPointerDown", event: event.nativeEvent });
    },
    onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => {
      own.onKeyDown?.(event);
      if (!arming) arm(event.currentTarget, { prop: "onKeyDown", event: event.nativeEvent });
    },
  });

  return (
    <>
      {triggerNode}
      {arming && (
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <TriggerProxy
              node={arming.node}
              events={menuEvents}
              attributes={menuAttributes}
              onAttached={(call) => {
                if (arming.replay) call(arming.replay.prop, arming.replay.event);
              }}
            />
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content
              align="end"
              sideOffset={4}
              className="z-50 min-w-40 rounded-lg border border-line bg-surface p-1 text-[13px] text-fg shadow-lg"
            >
              {children}
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      )}
    </>
  );
}

export function MenuItem({
  destructive = false,
  className,
  ...props
}: ComponentProps<typeof DropdownMenu.Item> & { destructive?: boolean }) {
  return (
    <DropdownMenu.Item
      className={cn(
        "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-surface-3 data-[disabled]:opacity-50",
        destructive && "text-status-critical",
        className,
      )}
      {...props}
    />
  );
}

export function MenuSeparator() {
  return <DropdownMenu.Separator className="my-1 h-px bg-line" />;
}
