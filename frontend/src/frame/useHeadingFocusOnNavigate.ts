import { useEffect, useRef } from "react";
import { useLocation } from "react-router";

import { focusPageHeading } from "../lib/focus";

// After a move to another page the focus goes to the new page's heading, so the keyboard and a
// screen reader start there and not from the top of the document. A page whose script is still
// loading gets its heading focused once it is drawn.
export function useHeadingFocusOnNavigate(): void {
  const { pathname } = useLocation();
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const focusUnlessTaken = () => {
      // A dialog the new page opened at once keeps the focus it took.
      if (document.activeElement?.closest("[role=dialog]")) return true;
      return focusPageHeading();
    };
    if (focusUnlessTaken()) return;
    const observer = new MutationObserver(() => {
      if (focusUnlessTaken()) observer.disconnect();
    });
    observer.observe(document.body, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [pathname]);
}
