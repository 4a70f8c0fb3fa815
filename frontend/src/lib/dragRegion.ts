import { startDragging } from "./shell";

export const dragRegionProps = { "data-drag-region": "" } as const;

const controls =
  "button, a, input, select, textarea, label, summary, [role='button'], [role='switch'], [role='checkbox'], [role='tab'], [role='menuitem'], [contenteditable='true']";

// A press with the main button on a drag region, outside its controls, moves the window.
export function shouldStartDrag(event: Pick<MouseEvent, "button" | "target">): boolean {
  if (event.button !== 0 || !(event.target instanceof Element)) return false;
  if (!event.target.closest("[data-drag-region]")) return false;
  return event.target.closest(controls) === null;
}

export function installDragRegions(target: Document = document): () => void {
  const onMouseDown = (event: MouseEvent) => {
    if (shouldStartDrag(event)) void startDragging().catch(() => undefined);
  };
  target.addEventListener("mousedown", onMouseDown);
  return () => target.removeEventListener("mousedown", onMouseDown);
}
