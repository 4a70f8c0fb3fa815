import { useLayoutEffect, useRef } from "react";

// Keeps a CSS variable of the document's root at the element's height, followed as it changes, for
// parts of the page laid out around the element; the variable goes with the element.
export function usePublishedHeight<T extends HTMLElement>(variable: string) {
  const element = useRef<T>(null);
  useLayoutEffect(() => {
    const node = element.current;
    if (!node) return;
    const root = node.ownerDocument.documentElement;
    const publish = () => root.style.setProperty(variable, `${Math.ceil(node.getBoundingClientRect().height)}px`);
    publish();
    const observer = new ResizeObserver(publish);
    observer.observe(node);
    return () => {
      observer.disconnect();
      root.style.removeProperty(variable);
    };
  }, [variable]);
  return element;
}
