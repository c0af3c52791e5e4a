import * as api from "../api";
import { currentStep } from "./state";
import { BusyButton } from "./parts";
import type { UnlockFields } from "./useUnlockFields";
import type { UnlockMachine } from "./useUnlockMachine";

export function TotpStep({ m, fields, onRestart }: { m: UnlockMachine; fields: UnlockFields; onRestart: () => void }) {
  const { state } = m;
  const { totp, setTotp } = fields;
  const busy = state.busy;
  const locked = m.remaining > 0;

  const submit = async (value: string) => {
    if (value.length < 6 || m.lockedOut() || !m.canSend()) return;
    await m.runUnlockRequest(async () => {
      const answer = await api.unlockTotp(value);
      // The core answers a wrong code by staying at this step.
      if (!answer.unlocked && currentStep(answer) === "totp") throw "Code incorrect.";
      return answer;
    });
    setTotp("");
  };

  return (
    <div className="lock-step">
      <p className="muted notice">Code à 6 chiffres de votre application, ou un code de secours.</p>
      <input
        key={state.errorKey}
        className={state.error ? "code-field shake-red" : "code-field"}
        inputMode="numeric"
        autoComplete="one-time-code"
        maxLength={9}
        placeholder="123456"
        aria-label="Code d'authentification"
        autoFocus
        value={totp}
        disabled={busy || locked}
        onChange={(e) => {
          const v = e.target.value.replace(/[^A-Za-z0-9-]/g, "").slice(0, 9);
          setTotp(v);
          if (/^[0-9]{6}$/.test(v)) void submit(v);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") void submit(totp);
        }}
      />
      <div className="lock-actions">
        <BusyButton busy={busy} disabled={totp.length < 6 || locked} onClick={() => void submit(totp)}>
          Valider
        </BusyButton>
        <button type="button" className="link" disabled={busy} onClick={onRestart}>
          Recommencer
        </button>
      </div>
    </div>
  );
}
