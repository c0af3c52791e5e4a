// The one toast list of the unlocked interface. The vault window owns it and
// hands `toast` to the journal, the settings and the recovery document.
import { useCallback, useState } from "react";
import { useLater } from "../lib/useLater";

export type ToastFn = (text: string, err?: boolean) => void;

export interface ToastEntry {
  id: number;
  text: string;
  err: boolean;
}

export const TOAST_MS = 5_000;
export const ERROR_TOAST_MS = 9_000;

/** Each toast goes by itself after its own time, whatever comes and goes around it. */
export function useToasts(): { toasts: ToastEntry[]; toast: ToastFn; dismiss: (id: number) => void } {
  const [toasts, setToasts] = useState<ToastEntry[]>([]);
  const { alive, later } = useLater();
  const toast = useCallback<ToastFn>(
    (text, err = false) => {
      if (!alive.current) return;
      const id = Date.now() + Math.random();
      setToasts((list) => [...list, { id, text, err }]);
      later(() => setToasts((list) => list.filter((t) => t.id !== id)), err ? ERROR_TOAST_MS : TOAST_MS);
    },
    [alive, later],
  );
  const dismiss = useCallback((id: number) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  return { toasts, toast, dismiss };
}
