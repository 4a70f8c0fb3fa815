import { useEffect, useLayoutEffect, useRef, type Ref } from "react";

export type Listener = (event: Event) => void;
export type ProxiedEvent = readonly [prop: string, type: string];

// React's bubbling focus and blur are focusin and focusout on the node.
export const focusEvents: readonly ProxiedEvent[] = [
  ["onFocus", "focusin"],
  ["onBlur", "focusout"],
];

export type TriggerProxyProps = {
  node: HTMLElement;
  events: readonly ProxiedEvent[];
  attributes: readonly string[];
  // Once the listeners are on the node: replays what happened before they were.
  onAttached?: (handlers: (prop: string, event: Event) => void) => void;
  ref?: Ref<HTMLElement>;
  [prop: string]: unknown;
};

// As React writes them: an aria attribute spells its boolean, any other one is there or not.
function writeAttribute(node: HTMLElement, name: string, value: unknown) {
  if (name.startsWith("aria-") && typeof value === "boolean") node.setAttribute(name, String(value));
  else if (value === undefined || value === null || value === false) node.removeAttribute(name);
  else node.setAttribute(name, value === true ? "" : String(value));
}

// Stands in for a trigger's child that is already in the page: a primitive's trigger, given this
// as its child, hands its ref, listeners and attributes to that node instead of a new one.
export function TriggerProxy(props: TriggerProxyProps) {
  const { node, events, attributes, ref } = props;
  const latest = useRef(props);
  latest.current = props;

  useLayoutEffect(() => {
    if (typeof ref === "function") {
      const cleanup = ref(node);
      return () => {
        if (typeof cleanup === "function") cleanup();
        else ref(null);
      };
    }
    if (ref) {
      ref.current = node;
      return () => {
        ref.current = null;
      };
    }
  }, [ref, node]);

  const values = attributes.map((name) => props[name]);
  useLayoutEffect(() => {
    attributes.forEach((name, index) => writeAttribute(node, name, values[index]));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the values themselves are the dependency
  }, [node, attributes, ...values]);

  // Gone, it takes its attributes along: the node may stay in the page without it.
  useLayoutEffect(() => () => attributes.forEach((name) => node.removeAttribute(name)), [node, attributes]);

  useEffect(() => {
    const call = (prop: string, event: Event) => (latest.current[prop] as Listener | undefined)?.(event);
    const attached = events.map(([prop, type]) => {
      const listener = (event: Event) => call(prop, event);
      node.addEventListener(type, listener);
      return () => node.removeEventListener(type, listener);
    });
    latest.current.onAttached?.(call);
    return () => attached.forEach((detach) => detach());
  }, [node, events]);

  return null;
}
