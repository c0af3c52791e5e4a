import { useRef } from "react";
import * as api from "../api";
import { PinCells } from "./parts";
import type { UnlockFields } from "./useUnlockFields";
import { asFail, storeLastMethod, type UnlockMachine } from "./useUnlockMachine";

export function PinStep({ m, fields }: { m: UnlockMachine; fields: UnlockFields }) {
  const { state, dispatch } = m;
  const { pin, setPin } = fields;
  const busy = state.busy;
  const locked = m.remaining > 0;

  // A lock-out keeps the PIN view and its countdown; any other refusal withdraws the PIN.
  const submit = async (value: string) => {
    if (!/^[0-9]{6}$/.test(value) || m.lockedOut() || !m.canSend()) return;
    const ok = await m.runUnlockRequest(
      () => api.unlockPin(value),
      (message, s) => (message.startsWith("Trop de tentatives") ? asFail(message, s) : { type: "pinRefused", message, status: s }),
    );
    setPin("");
    if (ok && m.mounted.current) storeLastMethod("pin");
  };

  return (
    <div className="lock-step">
      <p className="muted notice">Saisissez votre code PIN</p>
      <PinField
        key={state.errorKey}
        value={pin}
        busy={busy}
        error={state.error !== null}
        disabled={busy || locked}
        onChange={(raw) => {
          const digits = raw.replace(/[^0-9]/g, "").slice(0, 6);
          setPin(digits);
          if (digits.length === 6) void submit(digits);
        }}
      />
      <div className="lock-actions">
        <span className="btn-slot">{busy ? <span className="btn-spinner" role="status" aria-label="Vérification" /> : null}</span>
        <button
          type="button"
          className="link"
          disabled={busy}
          onClick={() => {
            setPin("");
            dispatch({ type: "usePassword" });
          }}
        >
          Utiliser le mot de passe maître
        </button>
      </div>
    </div>
  );
}

function PinField({
  value,
  busy,
  error,
  disabled,
  onChange,
}: {
  value: string;
  busy: boolean;
  error: boolean;
  disabled: boolean;
  onChange: (raw: string) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <div className="pin-wrap" onClick={() => input.current?.focus()}>
      <PinCells count={value.length} busy={busy} error={error} />
      <input
        ref={input}
        className="pin-input"
        type="password"
        inputMode="numeric"
        maxLength={6}
        aria-label="Code PIN"
        autoFocus
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
    </div>
  );
}
