import * as api from "../api";
import { BusyButton } from "./parts";
import type { UnlockFields } from "./useUnlockFields";
import type { UnlockMachine } from "./useUnlockMachine";

const MIN_NEW_PASSWORD = 12;

/** Why « Valider » of the recovery view stays disabled; nothing before anything is typed. */
export function recoveryHint(key: string, password: string, confirmation: string): string | null {
  if (key === "" && password === "" && confirmation === "") return null;
  if (password.length < MIN_NEW_PASSWORD)
    return password === ""
      ? `Saisissez un nouveau mot de passe d'au moins ${MIN_NEW_PASSWORD} caractères.`
      : `Nouveau mot de passe trop court : ${MIN_NEW_PASSWORD} caractères au moins.`;
  if (confirmation !== password)
    return confirmation === "" ? "Confirmez le nouveau mot de passe." : "Les deux mots de passe ne sont pas identiques.";
  if (key === "") return "Saisissez la clé de récupération.";
  return null;
}

export function RecoveryStep({ m, fields, onRestart }: { m: UnlockMachine; fields: UnlockFields; onRestart: () => void }) {
  const { state } = m;
  const { recoveryKey, setRecoveryKey, newPassword, setNewPassword, confirmation, setConfirmation } = fields;
  const busy = state.busy;
  const locked = m.remaining > 0;
  const blocker = recoveryHint(recoveryKey, newPassword, confirmation);
  const ready = recoveryKey.length > 0 && newPassword === confirmation && newPassword.length >= MIN_NEW_PASSWORD && !locked;

  // A refusal keeps the three fields as typed.
  const submit = async () => {
    if (!ready || m.lockedOut() || !m.canSend()) return;
    const ok = await m.runUnlockRequest(() => api.recover(recoveryKey, newPassword));
    if (ok) {
      setRecoveryKey("");
      setNewPassword("");
      setConfirmation("");
    }
  };

  return (
    <div className="lock-step">
      <p className="muted notice">Clé de récupération puis nouveau mot de passe maître.</p>
      <input
        className="code-field recovery-key"
        placeholder="XXXX-XXXX-…"
        aria-label="Clé de récupération"
        autoFocus
        value={recoveryKey}
        disabled={busy || locked}
        onChange={(e) => setRecoveryKey(e.target.value.toUpperCase())}
      />
      <input
        type="password"
        placeholder="Nouveau mot de passe"
        aria-label="Nouveau mot de passe"
        value={newPassword}
        disabled={busy || locked}
        onChange={(e) => setNewPassword(e.target.value)}
      />
      <input
        type="password"
        placeholder="Confirmer"
        aria-label="Confirmer"
        value={confirmation}
        disabled={busy || locked}
        onChange={(e) => setConfirmation(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void submit();
        }}
      />
      {blocker ? (
        <p className="muted field-hint" id="recovery-why" aria-live="polite">
          {blocker}
        </p>
      ) : null}
      <div className="lock-actions">
        <BusyButton busy={busy} disabled={!ready} describedBy={blocker ? "recovery-why" : undefined} onClick={() => void submit()}>
          Valider
        </BusyButton>
        <button type="button" className="link" disabled={busy} onClick={onRestart}>
          Retour
        </button>
      </div>
    </div>
  );
}
