import { useCallback, useEffect, useRef, type Dispatch } from "react";
import { errorText } from "../lib/text";
import { createOperationQueue, type OperationQueue, type OperationTask } from "../lib/queue";
import type { VaultAction } from "./state";
import type { ToastFn } from "./toasts";

/**
 * The window's one queue of long operations: each shows its label while it
 * runs, a failure is toasted, and the list is reloaded before the next one
 * starts. `busy` is read by the idle check and the lock button at the moment
 * they run, not at the last render.
 */
export function useOperationQueue(dispatch: Dispatch<VaultAction>, toast: ToastFn, reloadItems: () => Promise<void>) {
  const busy = useRef<string | null>(null);
  const queueRef = useRef<OperationQueue | null>(null);

  useEffect(() => {
    const queue = createOperationQueue({
      begin(label) {
        busy.current = label;
        dispatch({ type: "begin", label });
      },
      fail(error) {
        toast(errorText(error), true);
      },
      end() {
        busy.current = null;
        dispatch({ type: "end" });
        return reloadItems();
      },
    });
    queueRef.current = queue;
    return () => {
      queue.dispose();
      if (queueRef.current === queue) queueRef.current = null;
      busy.current = null;
    };
  }, [dispatch, toast, reloadItems]);

  const runOperation = useCallback((label: string, task: OperationTask) => {
    queueRef.current?.run(label, task);
  }, []);

  return { busy, runOperation };
}
