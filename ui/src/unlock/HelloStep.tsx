import { HelloDome, BusyButton } from "./parts";
import type { UnlockMachine } from "./useUnlockMachine";

/**
 * The account-verification step: a spinner while the prompt is prepared, the
 * dome while the system's window asks, and the ways out once it did not pass.
 */
export function HelloStep({
  m,
  available,
  attention,
  onRestart,
  onForgot,
}: {
  m: UnlockMachine;
  /** Whether the step can be used: null until known. */
  available: boolean | null;
  /** The window is visible and has the focus. */
  attention: boolean;
  onRestart: () => void;
  onForgot: () => void;
}) {
  const { state } = m;
  if (state.hello === "waiting") {
    return (
      <div className="lock-step">
        <span className="btn-spinner big" role="status" aria-label="Préparation de la vérification du compte" />
        <p className="muted notice">
          {available === null || attention
            ? "Préparation de la vérification du compte…"
            : "Revenez sur Quillmere pour poursuivre la vérification du compte."}
        </p>
      </div>
    );
  }
  if (state.hello === "prompting") {
    return (
      <div className="lock-step">
        <HelloDome />
        <p className="muted notice">Saisissez le mot de passe de votre compte dans la fenêtre ouverte au-dessus de Quillmere.</p>
      </div>
    );
  }
  return (
    <div className="lock-step">
      <p className="muted notice">Confirmez votre identité avec le mot de passe de votre compte.</p>
      <div className="lock-actions">
        <BusyButton disabled={available === false || m.remaining > 0} onClick={() => void m.startHelloPrompt()}>
          Réessayer
        </BusyButton>
        <button type="button" className="link" onClick={onRestart}>
          Recommencer
        </button>
        <button type="button" className="link" onClick={onForgot}>
          Mot de passe oublié ?
        </button>
      </div>
    </div>
  );
}
