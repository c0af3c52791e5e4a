import { useState } from "react";
import * as api from "../api";
import { errorText } from "../lib/text";
import type { ToastFn } from "../vault/toasts";

export interface RecoveryPdfButtonProps {
  toast: ToastFn;
}

/** Saves the recovery document; each button keeps its own busy state. */
export function RecoveryPdfButton({ toast }: RecoveryPdfButtonProps) {
  const [busy, setBusy] = useState(false);

  const exportPdf = async () => {
    setBusy(true);
    try {
      const path = await api.exportRecoveryPdf();
      if (path) toast(`PDF enregistré : ${path}. Rangez-le hors de cet ordinateur (clé USB, impression).`);
    } catch (e) {
      toast(errorText(e), true);
    } finally {
      setBusy(false);
    }
  };

  return (
    <button type="button" disabled={busy} onClick={exportPdf}>
      {busy ? "Export…" : "Exporter en PDF"}
    </button>
  );
}
