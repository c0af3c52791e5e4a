import { useEffect, useRef } from "react";
import { listen, type QmEvent } from "../bridge";

/**
 * Follows a core event while the component is mounted. The removal waits for
 * the subscription, so a component gone before it completed still removes it.
 */
export function useEvent<T = unknown>(event: string, handler: (e: QmEvent<T>) => void, enabled = true): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    if (!enabled) return;
    const pending = listen<T>(event, (e) => ref.current(e));
    return () => {
      pending.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [event, enabled]);
}
