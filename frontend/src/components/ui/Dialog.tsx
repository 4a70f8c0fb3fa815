import { X } from "lucide-react";
import { Dialog as DialogPrimitive } from "radix-ui";
import { useId, useState, type ReactNode } from "react";

import { cn } from "./cn";

export type DialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  wide?: boolean;
  // False keeps the dialog open against Escape, the backdrop and the close button.
  dismissible?: boolean;
  children?: ReactNode;
};

// The page's own heading takes the focus back when the control that opened a dialog is gone.
export const pageHeadingProps = { "data-page-heading": "", tabIndex: -1 } as const;

const isFocusTarget = (node: Element | null): node is HTMLElement => node instanceof HTMLElement && node !== node.ownerDocument.body;

// The control that has the focus; an item of an open menu stands for the menu's trigger, which
// stays when the menu closes.
function focusedOpener(): HTMLElement | null {
  const active = document.activeElement;
  if (!isFocusTarget(active)) return null;
  const menu = active.closest('[role="menu"]');
  if (!menu?.id) return active;
  const trigger = [...document.querySelectorAll<HTMLElement>("[aria-controls]")].find((node) => node.getAttribute("aria-controls") === menu.id);
  return trigger ?? active;
}

type Opening = { open: boolean; opener: HTMLElement | null };

// Pages open dialogs from their own buttons, not from a dialog trigger, so the dialog itself keeps
// the control that had the focus and gives it back on closing. The control is taken while the page
// draws the opening dialog: once it is drawn, a field of the dialog may have taken the focus by
// itself.
function useFocusReturn(open: boolean) {
  const [opening, setOpening] = useState<Opening>(() => ({ open, opener: open ? focusedOpener() : null }));
  if (opening.open !== open) setOpening({ open, opener: open ? focusedOpener() : opening.opener });

  const onCloseAutoFocus = (event: Event) => {
    event.preventDefault();
    const target = opening.opener;
    if (target?.isConnected) target.focus();
    // Taken already (by another dialog, say), the focus stays where it is.
    if (isFocusTarget(document.activeElement)) return;
    document.querySelector<HTMLElement>("[data-page-heading]")?.focus();
  };
  return { onCloseAutoFocus };
}

export function Dialog({ open, onOpenChange, title, description, wide = false, dismissible = true, children }: DialogProps) {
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
            <DialogPrimitive.Description className="mt-1 text-xs text-fg-secondary">{description}</DialogPrimitive.Description>
          )}
          <DialogPrimitive.Close
            aria-label="Close"
            disabled={!dismissible}
            className="absolute top-3 right-3 rounded-md p-1 text-fg-muted hover:bg-surface-3 disabled:opacity-40"
          >
            <X className="size-4" />
          </DialogPrimitive.Close>
          <div className="mt-4">{children}</div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export function DialogFooter({ children }: { children: ReactNode }) {
  return <div className="mt-5 flex justify-end gap-2">{children}</div>;
}
