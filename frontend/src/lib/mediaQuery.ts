import { useCallback, useMemo, useSyncExternalStore } from "react";

// Whether the window matches a media query, followed as the window changes. The query is parsed
// once, not on every render of a table that asks it.
export function useMediaQuery(query: string): boolean {
  const list = useMemo(() => matchMedia(query), [query]);
  const subscribe = useCallback(
    (changed: () => void) => {
      list.addEventListener("change", changed);
      return () => list.removeEventListener("change", changed);
    },
    [list],
  );
  return useSyncExternalStore(subscribe, () => list.matches);
}
