import { X } from "lucide-react";
import { Dialog as DialogPrimitive } from "radix-ui";
import { useCallback, useId, useState, type ReactNode } from "react";

import { canTakeFocus, focusPageHeading, tabbables } from "../../lib/focus";
import { cn } from "./cn";

export type DialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  wide?: boolean;
  // False keeps the dialog open against Escape, the backdrop and the close button.
  dismissible?: boolean;
  // The main action cannot be taken back (a restart, running what the user's files say): the
  // dialog opens on the way out, so a second Enter does not do it.
  irreversible?: boolean;
  children?: ReactNode;
};

// The page's own heading takes the focus back when the control that opened a dialog is gone.
export const pageHeadingProps = { "data-page-heading": "", tabIndex: -1 } as const;

const isFocusTarget = (node: Element | null): node is HTMLElement =>
  node instanceof HTMLElement && node !== node.ownerDocument.body;

// For each open dialog, where its focus goes back to, nearest first: a dialog opened from another
// can give it back to the page control that opened the first, once the first has closed.
const returnTargets = new WeakMap<Element, HTMLElement[]>();

// The control that has the focus; an item of an open menu stands for the menu's trigger, which
// stays when the menu closes.
function focusedOpeners(): HTMLElement[] {
  const active = document.activeElement;
  if (!isFocusTarget(active)) return [];
  const menu = active.closest('[role="menu"]');
  const trigger = menu?.id
    ? [...document.querySelectorAll<HTMLElement>("[aria-controls]")].find(
        (node) => node.getAttribute("aria-controls") === menu.id,
      )
    : undefined;
  const opener = trigger ?? active;
  const dialog = opener.closest('[role="dialog"]');
  return [opener, ...((dialog && returnTargets.get(dialog)) ?? [])];
}

type Opening = { open: boolean; openers: HTMLElement[] };

// Pages open dialogs from their own buttons, not from a dialog trigger, so the dialog itself keeps
// the control that had the focus and gives it back on closing. The control is taken while the page
// draws the opening dialog: once it is drawn, a field of the dialog may have taken the focus by
// itself.
function useFocusReturn(open: boolean) {
  const [opening, setOpening] = useState<Opening>(() => ({ open, openers: open ? focusedOpeners() : [] }));
  if (opening.open !== open) setOpening({ open, openers: open ? focusedOpeners() : opening.openers });

  const content = useCallback(
    (node: HTMLElement | null) => {
      if (node) returnTargets.set(node, opening.openers);
    },
    [opening.openers],
  );
  const onCloseAutoFocus = (event: Event) => {
    event.preventDefault();
    // Taken already (by another dialog, say), the focus stays where it is.
    if (isFocusTarget(document.activeElement)) return;
    const target = opening.openers.find(canTakeFocus);
    if (target) target.focus();
    else focusPageHeading();
  };
  return { content, onCloseAutoFocus };
}

const fieldSelector =
  "input, select, textarea, [role=checkbox], [role=switch], [role=radio][aria-checked=true], [role=combobox]";

// A dialog opens on its first field; without one on its main action, or, when that action
// destroys something or cannot be taken back, on the way out of it.
function openingFocus(content: HTMLElement, irreversible: boolean): HTMLElement {
  const body = content.querySelector<HTMLElement>("[data-dialog-body]") ?? content;
  const controls = tabbables(body);
  const field = controls.find((node) => node.matches(fieldSelector));
  if (field) return field;
  const destroys = irreversible || controls.some((node) => node.dataset.variant === "danger");
  const acts = (node: HTMLElement) => node.dataset.variant === "danger" || node.dataset.variant === "primary";
  const main = destroys
    ? controls.find((node) => node.tagName === "BUTTON" && !acts(node))
    : (controls.find((node) => node.dataset.variant === "primary") ?? controls.at(-1));
  return main ?? content;
}

export function Dialog({
  open,
  onOpenChange,
  title,
  description,
  wide = false,
  dismissible = true,
  irreversible = false,
  children,
}: DialogProps) {
  const titleId = useId();
  const focus = useFocusReturn(open);
  const refuse = (event: Event) => {
    if (!dismissible) event.preventDefault();
  };
  return (
    <DialogPrimitive.Root open={open} onOpenChange={(next) => (dismissible || next ? onOpenChange(next) : undefined)}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-black/25" />
        <DialogPrimitive.Content
          ref={focus.content}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            openingFocus(event.currentTarget as HTMLElement, irreversible).focus();
          }}
          onCloseAutoFocus={focus.onCloseAutoFocus}
          onEscapeKeyDown={refuse}
          onPointerDownOutside={refuse}
          onInteractOutside={refuse}
          // Without a description the title describes the dialog too.
          aria-describedby={description ? undefined : titleId}
          className={cn(
            "fixed top-1/2 left-1/2 z-50 max-h-[88vh] -translate-x-1/2 -translate-y-1/2 overflow-y-auto rounded-xl bg-surface p-5 text-fg shadow-xl",
            wide ? "w-[760px] max-w-[94vw]" : "w-[540px] max-w-[92vw]",
          )}
        >
          <DialogPrimitive.Title id={titleId} className="pr-8 text-[15px] font-semibold">
            {title}
          </DialogPrimitive.Title>
          {description && (
            <DialogPrimitive.Description className="mt-1 text-xs text-fg-secondary">
              {description}
            </DialogPrimitive.Description>
          )}
          <DialogPrimitive.Close
            aria-label="Close"
            disabled={!dismissible}
            className="absolute top-3 right-3 rounded-md p-1 text-fg-muted hover:bg-surface-3 disabled:opacity-40"
          >
            <X className="size-4" />
          </DialogPrimitive.Close>
          <div data-dialog-body className="mt-4">
            {children}
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export function DialogFooter({ children }: { children: ReactNode }) {
  return <div className="mt-5 flex justify-end gap-2">{children}</div>;
}
