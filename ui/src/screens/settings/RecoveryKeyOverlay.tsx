import { useState, type FormEvent } from "react";
import * as api from "../../api";
import { Dialog } from "../../components/Dialog";
import { KeyGroups } from "../../components/KeyGroups";
import { errorText } from "../../lib/text";
import { RecoveryPdfButton } from "../SetupRecoveryPdf";
import type { ToastFn } from "../../vault/toasts";

export interface RecoveryKeyOverlayProps {
  toast: ToastFn;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  onClose: () => void;
}

/** Asks the master password, issues a new recovery key and shows it until the user says it is kept. */
export function RecoveryKeyOverlay({ toast, busy, setBusy, onClose }: RecoveryKeyOverlayProps) {
  const [password, setPassword] = useState("");
  const [key, setKey] = useState("");
  const [error, setError] = useState("");
  // Once issued the old key is void: the new one leaves the screen only on "J'ai conservé ma clé".
  const locked = busy || key !== "";

  const generate = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || password === "") return;
    setBusy(true);
    setError("");
    const typed = password;
    setPassword("");
    try {
      setKey(await api.regenerateRecovery(typed));
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(key);
      toast("Clé copiée.");
    } catch (err) {
      toast(errorText(err), true);
    }
  };

  const kept = async () => {
    try {
      await api.recoveryDismiss();
    } catch {
      // Only the copy held for the PDF export is at stake; a lock drops it anyway.
    }
    setKey("");
    onClose();
  };

  return (
    <Dialog onClose={onClose} locked={locked} backdrop="holds" className="card stack" labelledBy="recovery-title">
      {key === "" ? (
        <form className="stack" onSubmit={generate}>
          <h1 id="recovery-title">Nouvelle clé de récupération</h1>
          <h2>Confirmez avec votre mot de passe maître. L'ancienne clé ne fonctionnera plus.</h2>
          <input
            type="password"
            autoFocus
            placeholder="Mot de passe maître"
            aria-label="Mot de passe maître"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          {error ? <div className="error">{error}</div> : null}
          <div className="row">
            <span className="spacer" />
            <button type="button" disabled={busy} onClick={onClose}>
              Annuler
            </button>
            <button type="submit" className="primary" disabled={busy || password === ""}>
              {busy ? "Génération…" : "Générer"}
            </button>
          </div>
        </form>
      ) : (
        <>
          <h1 id="recovery-title">Votre nouvelle clé</h1>
          <div className="key" data-shown-once>
            <KeyGroups value={key} />
          </div>
          <div className="row">
            <button type="button" onClick={copy}>
              Copier
            </button>
            <RecoveryPdfButton toast={toast} />
          </div>
          <div className="warn">
            Conservez-la <strong>hors de cet ordinateur</strong>. Sans mot de passe <strong>ET</strong> sans cette clé, vos fichiers
            sont perdus définitivement.
          </div>
          <div className="row">
            <span className="spacer" />
            <button type="button" className="primary" autoFocus onClick={kept}>
              J'ai conservé ma clé
            </button>
          </div>
        </>
      )}
    </Dialog>
  );
}
