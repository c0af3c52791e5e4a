import * as api from "../api";
import { BusyButton } from "./parts";
import type { UnlockFields } from "./useUnlockFields";
import { storeLastMethod, type UnlockMachine } from "./useUnlockMachine";

export function PasswordStep({ m, fields }: { m: UnlockMachine; fields: UnlockFields }) {
  const { state, dispatch } = m;
  const { password, setPassword } = fields;
  const busy = state.busy;
  const locked = m.remaining > 0;

  const submit = async () => {
    if (!password || m.lockedOut() || !m.canSend()) return;
    const ok = await m.runUnlockRequest(() => api.unlock(password));
    setPassword("");
    if (ok && m.mounted.current) storeLastMethod("pwd");
  };

  return (
    <div className="lock-step">
      {state.notice ? (
        <p className="notice" role="status">
          {state.notice}
        </p>
      ) : null}
      <input
        key={state.errorKey}
        type="password"
        className={state.error ? "code-field shake-red" : "code-field"}
        placeholder="Mot de passe maître"
        aria-label="Mot de passe maître"
        autoFocus
        value={password}
        disabled={busy || locked}
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void submit();
        }}
      />
      {state.legacy ? (
        <p className="muted legacy-note">
          Mise à jour 0.4.0 : saisissez une fois votre mot de passe maître pour migrer vers le coffre interne.
        </p>
      ) : null}
      <div className="lock-actions">
        <BusyButton busy={busy} disabled={!password || locked} onClick={() => void submit()}>
          Déverrouiller
        </BusyButton>
        {state.pinAvailable && !state.pinRefused && !state.legacy ? (
          <button type="button" className="link" disabled={busy} onClick={() => dispatch({ type: "usePin" })}>
            Utiliser le code PIN
          </button>
        ) : null}
        <button type="button" className="link" disabled={busy} onClick={() => dispatch({ type: "recovery" })}>
          Mot de passe oublié ?
        </button>
      </div>
    </div>
  );
}
