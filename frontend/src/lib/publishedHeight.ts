import { useLayoutEffect, useRef } from "react";

// Keeps a CSS variable of the document's root at the element's height (or where its bottom edge is
// in the window), followed as it changes, for parts of the page laid out around the element; the
// variable goes with the element.
export function usePublishedHeight<T extends HTMLElement>(variable: string, edge: "height" | "bottom" = "height") {
  const element = useRef<T>(null);
  useLayoutEffect(() => {
    const node = element.current;
    if (!node) return;
    const root = node.ownerDocument.documentElement;
    const publish = () => root.style.setProperty(variable, `${Math.ceil(node.getBoundingClientRect()[edge])}px`);
    publish();
    const observer = new ResizeObserver(publish);
    observer.observe(node);
    return () => {
      observer.disconnect();
      root.style.removeProperty(variable);
    };
  }, [variable, edge]);
  return element;
}
