import { lazy, type ComponentType } from "react";

export type PageModule = { default: ComponentType };

// A page's script loads when the page is first shown or when it is preloaded. A suspended page
// is revealed no sooner than React's fallback throttle (300 ms), so one already loaded is handed
// to lazy() as a settled thenable: the page then renders at once, with the same component type.
export function lazyPage(load: () => Promise<PageModule>) {
  let module: PageModule | undefined;
  let loading: Promise<PageModule> | undefined;
  const preload = () =>
    (loading ??= load().then(
      (loaded) => (module = loaded),
      (error: unknown) => {
        // A failed preload leaves the first showing of the page to load it again.
        loading = undefined;
        throw error;
      },
    ));
  const settled = (loaded: PageModule) => ({ then: (resolve: (value: PageModule) => void) => resolve(loaded) });
  const Page = lazy(() => (module ? (settled(module) as unknown as Promise<PageModule>) : preload()));
  return { Page, preload };
}
