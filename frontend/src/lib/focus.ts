// Where the keyboard focus goes when the control that held it goes away.

const tabbableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

const shown = (node: HTMLElement) => node.getClientRects().length > 0 && !node.closest("[inert], [aria-hidden=true]");

export function tabbables(within: ParentNode): HTMLElement[] {
  return [...within.querySelectorAll<HTMLElement>(tabbableSelector)].filter(shown);
}

export function canTakeFocus(node: HTMLElement): boolean {
  return node.isConnected && !node.matches(":disabled") && shown(node);
}

const pageHeadingSelector = "[data-page-heading]";

// The page's own heading: where a new page starts and where the focus lands when nothing nearer is left.
export function focusPageHeading(): boolean {
  const heading = document.querySelector<HTMLElement>(pageHeadingSelector);
  if (!heading) return false;
  heading.focus({ preventScroll: true });
  return document.activeElement === heading;
}

// Focus that a dialog or menu holds is theirs to give back, by their own rules.
const ownersOfFocus = "[role=dialog], [role=alertdialog], [role=menu]";

type Held = { node: HTMLElement; ancestors: HTMLElement[] };

function ancestorsOf(node: HTMLElement): HTMLElement[] {
  const chain: HTMLElement[] = [];
  for (let parent = node.parentElement; parent; parent = parent.parentElement) chain.push(parent);
  return chain;
}

function movedBy(records: MutationRecord[], held: Held): boolean {
  const moved = new Set<Node>([held.node, ...held.ancestors]);
  return records.some((record) => [...record.addedNodes].some((node) => moved.has(node)));
}

// The next place for the focus of a control that is gone: the first control left in the nearest
// part of the page that is still shown, or, when only the page itself is left, its heading.
function nextPlace(held: Held): HTMLElement | null {
  for (const ancestor of held.ancestors) {
    if (!ancestor.isConnected) continue;
    if (ancestor.matches("main, body, #root") || ancestor.querySelector(pageHeadingSelector)) return null;
    const first = tabbables(ancestor)[0];
    if (first) return first;
  }
  return null;
}

// Watches the document: when the focused control is removed, or moved (a list put in a new order),
// the focus would fall to the page's body, where a keyboard user loses their place. It goes back to
// the control when it is still there, else to the next place. A click elsewhere ends the watch.
export function installFocusKeeper(root: Document = document): () => void {
  let held: Held | null = null;
  const onFocusIn = (event: FocusEvent) => {
    const node = event.target;
    if (!(node instanceof HTMLElement) || node.closest(ownersOfFocus)) {
      held = null;
      return;
    }
    held = { node, ancestors: ancestorsOf(node) };
  };
  const onPointerDown = () => {
    held = null;
  };
  const observer = new MutationObserver((records) => {
    if (!held) return;
    const active = root.activeElement;
    if (active && active !== root.body) return;
    const lost = held;
    if (lost.node.isConnected) {
      if (movedBy(records, lost) && canTakeFocus(lost.node)) lost.node.focus({ preventScroll: true });
      return;
    }
    held = null;
    const next = nextPlace(lost);
    if (next) next.focus();
    else focusPageHeading();
  });
  root.addEventListener("focusin", onFocusIn);
  root.addEventListener("pointerdown", onPointerDown, true);
  observer.observe(root.body, { childList: true, subtree: true });
  return () => {
    root.removeEventListener("focusin", onFocusIn);
    root.removeEventListener("pointerdown", onPointerDown, true);
    observer.disconnect();
  };
}
