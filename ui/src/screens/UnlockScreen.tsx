import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { AnimatePresence, MotionConfig, animate, motion } from "motion/react";
import * as api from "../api";
import { PRODUCT_INITIAL } from "../lib/brand";
import { motionLevel, scaledDuration } from "../lib/motion";
import { errorText } from "../lib/text";
import type { StatusReport } from "../types";
import { currentStep, lockoutText, stepDotIndex, stepLabels, type UnlockView } from "../unlock/state";
import { asFail, storeLastMethod, useUnlockMachine } from "../unlock/useUnlockMachine";
import { BusyButton, HelloDome, PinCells, StepDots, SuccessBurst } from "../unlock/parts";
import { DisguiseCover, presetFor } from "../unlock/DisguiseCover";
import { EXPO_OUT, MotionFactorContext, motionFactor } from "../unlock/MotionFactor";

export interface UnlockScreenProps {
  status: StatusReport;
  onDone: () => void;
}

interface Appearance {
  enabled?: boolean;
  preset?: string;
}

export const HELLO_UNAVAILABLE =
  "La vérification du compte est indisponible : utilisez « Mot de passe oublié ? » (clé de récupération).";
const TITLES: Record<UnlockView, string | null> = {
  password: "Déverrouiller Quillmere",
  pin: "Déverrouiller Quillmere",
  hello: "Vérification du compte",
  totp: "Double authentification",
  recovery: "Récupération",
  success: null,
};
const SUCCESS_HOLD_MS = 1000;
const SUCCESS_FADE_MS = 500;
const MIN_NEW_PASSWORD = 12;

const hasAttention = () => document.visibilityState === "visible" && document.hasFocus();

export function UnlockScreen({ status, onDone }: UnlockScreenProps) {
  const [level] = useState(motionLevel);
  const factor = motionFactor(level);
  const m = useUnlockMachine(status);
  const { state, dispatch, runUnlockRequest, restartUnlock, startHelloPrompt, canSend, lockedOut } = m;
  const locked = m.remaining > 0;

  const [password, setPassword] = useState("");
  const [pin, setPin] = useState("");
  const [totp, setTotp] = useState("");
  const [recoveryKey, setRecoveryKey] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [helloAvailable, setHelloAvailable] = useState<boolean | null>(null);
  const [attention, setAttention] = useState(hasAttention);
  const [appearance, setAppearance] = useState<Appearance | null>(null);
  const [revealed, setRevealed] = useState(false);
  const layer = useRef<HTMLDivElement>(null);
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;

  // Disguise: until the answer arrives the screen shows its normal content.
  useEffect(() => {
    let live = true;
    api.getAppearance()
      .then((a) => {
        if (!live) return;
        setAppearance(a);
        if (!a?.enabled) setRevealed(true);
      })
      .catch(() => live && setRevealed(true));
    return () => {
      live = false;
    };
  }, []);

  // The account-password prompt starts by itself each time the hello view is entered.
  const waiting = state.view === "hello" && state.hello === "waiting";
  useEffect(() => {
    if (!waiting) return;
    let live = true;
    let usable = false;
    const tryPrompt = () => {
      setAttention(hasAttention());
      if (live && usable && hasAttention()) void startHelloPrompt();
    };
    api.helloStatus().then(
      (h) => {
        if (!live) return;
        usable = h?.enabled === true && h?.availability === "available";
        setHelloAvailable(usable);
        if (usable) tryPrompt();
        else dispatch({ type: "helloCancel", message: HELLO_UNAVAILABLE });
      },
      (e) => {
        if (!live) return;
        // Spinning for ever helps nobody: offer the cancelled panel's ways out.
        setHelloAvailable(false);
        dispatch({ type: "helloCancel", message: errorText(e) });
      },
    );
    window.addEventListener("focus", tryPrompt);
    window.addEventListener("blur", tryPrompt);
    document.addEventListener("visibilitychange", tryPrompt);
    return () => {
      live = false;
      window.removeEventListener("focus", tryPrompt);
      window.removeEventListener("blur", tryPrompt);
      document.removeEventListener("visibilitychange", tryPrompt);
    };
  }, [waiting, startHelloPrompt, dispatch]);

  // Success: hold, fade the whole layer out, hand back to the frame.
  const success = state.view === "success";
  useEffect(() => {
    if (!success) return;
    let live = true;
    const finish = () => {
      if (live) onDoneRef.current();
    };
    if (factor === 0) {
      finish();
      return;
    }
    const t = setTimeout(() => {
      const el = layer.current;
      if (!live) return;
      if (!el) return finish();
      const dur = scaledDuration(SUCCESS_FADE_MS, level) / 1000;
      try {
        animate(el, { opacity: 0, scale: 1.04, filter: "blur(8px)" }, { duration: dur, ease: [0.4, 0, 0.2, 1] }).then(finish, finish);
      } catch {
        finish();
      }
    }, scaledDuration(SUCCESS_HOLD_MS, level));
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [success, factor, level]);

  // ----- submit operations -----

  const submitPassword = async () => {
    if (!password || lockedOut() || !canSend()) return;
    const ok = await runUnlockRequest(() => api.unlock(password));
    setPassword("");
    if (ok && m.mounted.current) storeLastMethod("pwd");
  };

  const submitPin = async (value: string) => {
    if (!/^[0-9]{6}$/.test(value) || lockedOut() || !canSend()) return;
    const ok = await runUnlockRequest(
      () => api.unlockPin(value),
      (message, s) => (message.startsWith("Trop de tentatives") ? asFail(message, s) : { type: "pinRefused", message, status: s }),
    );
    setPin("");
    if (ok && m.mounted.current) storeLastMethod("pin");
  };

  const submitTotp = async (value: string) => {
    if (value.length < 6 || lockedOut() || !canSend()) return;
    await runUnlockRequest(async () => {
      const answer = await api.unlockTotp(value);
      if (!answer.unlocked && currentStep(answer) === "totp") throw "Code incorrect.";
      return answer;
    });
    setTotp("");
  };

  const recoveryBlocker = recoveryHint(recoveryKey, newPassword, confirmation);
  const recoveryReady =
    recoveryKey.length > 0 && newPassword === confirmation && newPassword.length >= MIN_NEW_PASSWORD && !locked;

  const submitRecovery = async () => {
    if (!recoveryReady || lockedOut() || !canSend()) return;
    const ok = await runUnlockRequest(() => api.recover(recoveryKey, newPassword));
    if (ok) {
      setRecoveryKey("");
      setNewPassword("");
      setConfirmation("");
    }
  };

  const clearCodes = useCallback(() => {
    setPassword("");
    setPin("");
    setTotp("");
  }, []);
  const restart = () => restartUnlock(clearCodes);
  const forgotFromHello = async () => {
    await restartUnlock(clearCodes);
    dispatch({ type: "recovery" });
  };

  // ----- render -----

  const busy = state.busy;
  const preset = appearance?.enabled ? presetFor(appearance.preset ?? "") : undefined;
  const covered = appearance?.enabled === true && !revealed;
  const title =
    (state.view === "password" || state.view === "pin") && preset ? preset.title : TITLES[state.view];

  let panelKey: string = state.view;
  let panel: ReactNode;
  switch (state.view) {
    case "hello":
      if (state.hello === "waiting") {
        panelKey = "hello-waiting";
        panel = (
          <div className="lock-step">
            <span className="btn-spinner big" role="status" aria-label="Préparation de la vérification du compte" />
            <p className="muted notice">
              {helloAvailable === null || attention
                ? "Préparation de la vérification du compte…"
                : "Revenez sur Quillmere pour poursuivre la vérification du compte."}
            </p>
          </div>
        );
      } else if (state.hello === "prompting") {
        panelKey = "hello-prompting";
        panel = (
          <div className="lock-step">
            <HelloDome />
            <p className="muted notice">
              Saisissez le mot de passe de votre compte dans la fenêtre ouverte au-dessus de Quillmere.
            </p>
          </div>
        );
      } else {
        panel = (
          <div className="lock-step">
            <p className="muted notice">Confirmez votre identité avec le mot de passe de votre compte.</p>
            <div className="lock-actions">
              <BusyButton disabled={helloAvailable === false || locked} onClick={() => void startHelloPrompt()}>
                Réessayer
              </BusyButton>
              <button type="button" className="link" onClick={restart}>
                Recommencer
              </button>
              <button type="button" className="link" onClick={() => void forgotFromHello()}>
                Mot de passe oublié ?
              </button>
            </div>
          </div>
        );
      }
      break;

    case "pin":
      panel = (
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
              if (digits.length === 6) void submitPin(digits);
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
      break;

    case "password":
      panel = (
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
              if (e.key === "Enter") void submitPassword();
            }}
          />
          {state.legacy ? (
            <p className="muted legacy-note">
              Mise à jour 0.4.0 : saisissez une fois votre mot de passe maître pour migrer vers le coffre interne.
            </p>
          ) : null}
          <div className="lock-actions">
            <BusyButton busy={busy} disabled={!password || locked} onClick={() => void submitPassword()}>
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
      break;

    case "totp":
      panel = (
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
              if (/^[0-9]{6}$/.test(v)) void submitTotp(v);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") void submitTotp(totp);
            }}
          />
          <div className="lock-actions">
            <BusyButton busy={busy} disabled={totp.length < 6 || locked} onClick={() => void submitTotp(totp)}>
              Valider
            </BusyButton>
            <button type="button" className="link" disabled={busy} onClick={restart}>
              Recommencer
            </button>
          </div>
        </div>
      );
      break;

    case "recovery":
      panel = (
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
              if (e.key === "Enter") void submitRecovery();
            }}
          />
          {recoveryBlocker ? (
            <p className="muted field-hint" id="recovery-why" aria-live="polite">
              {recoveryBlocker}
            </p>
          ) : null}
          <div className="lock-actions">
            <BusyButton
              busy={busy}
              disabled={!recoveryReady}
              describedBy={recoveryBlocker ? "recovery-why" : undefined}
              onClick={() => void submitRecovery()}
            >
              Valider
            </BusyButton>
            <button type="button" className="link" disabled={busy} onClick={restart}>
              Retour
            </button>
          </div>
        </div>
      );
      break;

    case "success":
      panel = <SuccessBurst />;
      break;
  }

  const labels = stepLabels(state);
  const seconds = m.remaining;

  const body =
    factor === 0 ? (
      <div className="lock-panel" key={panelKey}>
        {panel}
      </div>
    ) : (
      <AnimatePresence mode="wait" initial={false}>
        <motion.div
          className="lock-panel"
          key={panelKey}
          initial={{ opacity: 0, x: 18 }}
          animate={{ opacity: 1, x: 0 }}
          exit={{ opacity: 0, x: -18 }}
          transition={{ duration: 0.22 * factor, ease: EXPO_OUT }}
        >
          {panel}
        </motion.div>
      </AnimatePresence>
    );

  const inner = covered ? (
    <DisguiseCover preset={appearance?.preset ?? ""} onReveal={() => setRevealed(true)} />
  ) : (
    <>
      {success ? null : (
        <div className="lock-head">
          <div className="lock-logo">
            <div className="logo">{preset ? preset.letter : PRODUCT_INITIAL}</div>
          </div>
          <div className="lock-title">{title ? <h2>{title}</h2> : null}</div>
        </div>
      )}
      {success ? null : (
        <div className="steps-slot">
          <StepDots labels={labels} index={stepDotIndex(state)} />
        </div>
      )}
      <div className="lock-body">{body}</div>
      {success ? null : (
        <div className="lock-err" aria-live="polite">
          {seconds > 0 ? (
            <div className="error">{lockoutText(seconds)}</div>
          ) : state.error ? (
            <div className="error" key={state.errorKey}>
              {state.error}
            </div>
          ) : null}
        </div>
      )}
    </>
  );

  const boxClass = success ? "lockbox is-ok" : "lockbox";
  return (
    <MotionFactorContext.Provider value={factor}>
      <MotionConfig reducedMotion={level === "full" ? "never" : "always"}>
        <div className="lockscreen" data-view={state.view} ref={layer}>
          {factor === 0 ? (
            <div className={boxClass}>
              <div className="lock-inner">{inner}</div>
            </div>
          ) : (
            <motion.div
              className={boxClass}
              initial={{ opacity: 0, y: 12, scale: 0.98 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              transition={{ duration: 0.35 * factor, ease: EXPO_OUT }}
            >
              <div className="lock-inner">{inner}</div>
            </motion.div>
          )}
        </div>
      </MotionConfig>
    </MotionFactorContext.Provider>
  );
}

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
