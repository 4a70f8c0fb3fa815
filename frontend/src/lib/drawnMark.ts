// Marks `name` once the frame that shows it has been drawn (the next frame begins only then): the
// launch benchmark reads the mark. Only the first showing in a page's life is marked.
export function markWhenDrawn(name: string): void {
  if (typeof requestAnimationFrame !== "function" || performance.getEntriesByName(name).length > 0) return;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (performance.getEntriesByName(name).length === 0) performance.mark(name);
    }),
  );
}
