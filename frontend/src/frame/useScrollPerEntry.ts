import { useLayoutEffect, useRef, type RefObject } from "react";
import { useLocation, useNavigationType } from "react-router";

// The router's key of an entry it did not make itself.
const unkeyedEntry = "default";

// The page area is one scroller that every page shares, so without this a page would open at the
// offset the page before it was left at. A move to another page starts at the top; going back or
// forward to an entry returns where it was left, once its page is tall enough again (a page whose
// script or data is still loading is drawn short first).
export function useScrollPerEntry(area: RefObject<HTMLElement | null>): void {
  const location = useLocation();
  const navigationType = useNavigationType();
  const offsets = useRef(new Map<string, number>());
  const shown = useRef<{ key: string; pathname: string } | null>(null);
  const restoring = useRef<(() => void) | null>(null);

  // Where each entry was left: kept as the user scrolls, not read at the move, when the new page
  // has already replaced the old one and the offset may have been cut to the new page's height.
  useLayoutEffect(() => {
    const node = area.current;
    if (!node) return;
    const onScroll = () => {
      const key = shown.current?.key;
      if (key && key !== unkeyedEntry && !restoring.current) offsets.current.set(key, node.scrollTop);
    };
    // What the user does meanwhile wins over a return that is still waiting for its page.
    const onUserScroll = () => restoring.current?.();
    node.addEventListener("scroll", onScroll, { passive: true });
    node.addEventListener("wheel", onUserScroll, { passive: true });
    node.addEventListener("pointerdown", onUserScroll);
    node.addEventListener("keydown", onUserScroll);
    return () => {
      node.removeEventListener("scroll", onScroll);
      node.removeEventListener("wheel", onUserScroll);
      node.removeEventListener("pointerdown", onUserScroll);
      node.removeEventListener("keydown", onUserScroll);
    };
  }, [area]);

  useLayoutEffect(() => {
    const node = area.current;
    const before = shown.current;
    shown.current = { key: location.key, pathname: location.pathname };
    if (!node || !before || before.key === location.key) return;
    restoring.current?.();
    // An entry the router did not make (the first one, an address set from outside) has no key of
    // its own, so there is nothing to return to.
    const keyed = location.key !== unkeyedEntry;
    const saved = navigationType === "POP" && keyed ? offsets.current.get(location.key) : undefined;
    if (saved === undefined) {
      // A new address of the same page (a tab, a filter) keeps its place.
      if (before.pathname !== location.pathname) node.scrollTop = 0;
      return;
    }
    node.scrollTop = saved;
    if (node.scrollTop >= saved) return;
    const grown = new MutationObserver(() => {
      node.scrollTop = saved;
      if (node.scrollTop >= saved) stop();
    });
    const stop = () => {
      grown.disconnect();
      restoring.current = null;
    };
    restoring.current = stop;
    grown.observe(node, { childList: true, subtree: true, characterData: true });
  }, [area, location.key, location.pathname, navigationType]);

  useLayoutEffect(() => () => restoring.current?.(), []);
}
