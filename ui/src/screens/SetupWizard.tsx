import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import * as api from "../api";
import { markVaultCreated } from "../components/flags";
import { KeyGroups } from "../components/KeyGroups";
import { useModal } from "../lib/modal";
import { errorText } from "../lib/text";
import {
  canFinishSetup,
  canSubmitPassword,
  meterColor,
  meterWidth,
  normalizeTypedKey,
  passwordChecks,
  passwordStrength,
  pinDigits,
} from "../lib/password";
import { RecoveryPdfButton } from "./SetupRecoveryPdf";

export interface SetupWizardProps {
  /** Called once the vault has been created. */
  onDone: () => void;
  /** Creates the second vault of the vault file. */
  second?: boolean;
  /** When given, the password step offers "Annuler". */
  onCancel?: () => void;
}

type Step = "pwd" | "key" | "confirm";

export interface PasswordFieldsProps {
  pwd: string;
  setPwd: (value: string) => void;
  confirm: string;
  setConfirm: (value: string) => void;
}

export function PasswordFields({ pwd, setPwd, confirm, setConfirm }: PasswordFieldsProps) {
  const checks = passwordChecks(pwd);
  const strength = passwordStrength(pwd);
  return (
    <>
      <input
        type="password"
        placeholder="Mot de passe maître"
        autoFocus
        value={pwd}
        onChange={(e) => setPwd(e.target.value)}
      />
      <div className="meter">
        <div
          data-testid="meter-bar"
          style={{ width: `${meterWidth(pwd, strength)}%`, background: meterColor(strength.score) }}
        />
      </div>
      <div className="muted" style={{ fontSize: 12.5 }}>
        Force : {strength.label || "—"}
      </div>
      <ul className="checks">
        {checks.map((check) => (
          <li key={check.label} className={check.ok ? "ok" : undefined}>
            {check.label}
          </li>
        ))}
      </ul>
      <input
        type="password"
        placeholder="Confirmer le mot de passe"
        value={confirm}
        onChange={(e) => setConfirm(e.target.value)}
      />
    </>
  );
}

function Brand() {
  return (
    <div className="brand">
      <div className="logo">Q</div>
      Quillmere
    </div>
  );
}

async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) return navigator.clipboard.writeText(text);
  throw new Error("presse-papiers indisponible");
}

function selectWhole(el: HTMLElement) {
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.createRange();
  range.selectNodeContents(el);
  selection.removeAllRanges();
  selection.addRange(range);
}

export function SetupWizard({ onDone, second = false, onCancel }: SetupWizardProps) {
  const [step, setStep] = useState<Step>("pwd");
  const [pwd, setPwd] = useState("");
  const [confirm, setConfirm] = useState("");
  const [recoveryKey, setRecoveryKey] = useState("");
  const [kept, setKept] = useState(false);
  const [copied, setCopied] = useState(false);
  const [typedKey, setTypedKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [pin, setPin] = useState("");
  const [remember, setRemember] = useState(false);

  const begin = async () => {
    setError("");
    setBusy(true);
    try {
      const key = await api.setupBegin(pwd, second);
      setRecoveryKey(key);
      setPwd("");
      setConfirm("");
      setStep("key");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const finish = async () => {
    setError("");
    setBusy(true);
    try {
      await api.setupConfirm(typedKey, second && pin ? pin : null, second ? remember : false);
      setRecoveryKey("");
      markVaultCreated();
      setBusy(false);
      onDone();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  const copy = () => {
    copyText(recoveryKey).then(
      () => setCopied(true),
      () => {},
    );
  };

  // Over the vault window the second-vault wizard is a modal. Escape cancels only
  // where "Annuler" is offered: once a key is shown, the vault is half made.
  const modal = useModal<HTMLFormElement>({
    onClose: () => onCancel?.(),
    locked: step !== "pwd" || !onCancel || busy,
    open: second,
  });

  // The key step has no field to take the focus, and the one that held it is
  // gone with the previous step: its heading takes it, so that the step is
  // read out and Tab goes on from there.
  const keyHeading = useRef<HTMLHeadingElement | null>(null);
  useEffect(() => {
    if (step === "key") keyHeading.current?.focus();
  }, [step]);

  const errorLine = error ? <div className="error">{error}</div> : null;
  let body: ReactNode;

  if (step === "pwd") {
    const mismatch = confirm !== "" && confirm !== pwd;
    body = (
      <>
        {second ? (
          <>
            <h1>Créer le second coffre</h1>
            <div className="muted" style={{ fontSize: 13 }}>
              Un seul second coffre est possible (deux coffres au total).
            </div>
            <h2>Deux coffres indépendants, chacun avec son propre mot de passe.</h2>
            <div className="info" style={{ fontSize: 13 }}>
              <ul>
                <li>
                  Chaque mot de passe <strong>n'ouvre que son coffre</strong> : éléments, journal, réglages, PIN,
                  vérification du compte et double authentification sont séparés.
                </li>
                <li>
                  Une fois ce coffre-ci ouvert, rien n'indique l'existence de l'autre (ni compteur, ni journal, ni
                  réglage). Les deux emplacements existent toujours sur le disque et sont indiscernables.
                </li>
                <li>
                  Le second coffre aura sa propre clé de récupération. Pour l'ouvrir : verrouillez Quillmere puis
                  saisissez son mot de passe.
                </li>
              </ul>
            </div>
            <div className="warn">
              <strong>Attention : </strong>
              un seul second coffre est possible. S'il en existe déjà un non mémorisé, il sera{" "}
              <strong>définitivement remplacé</strong> (éléments irrécupérables). Un second mémorisé doit d'abord
              être supprimé. Ce coffre-ci ne peut pas savoir si l'autre existe.
            </div>
          </>
        ) : (
          <>
            <h1>Créez votre mot de passe maître</h1>
            <h2>Il protège tous vos fichiers sécurisés. Il n'est jamais stocké ni envoyé.</h2>
          </>
        )}
        <PasswordFields pwd={pwd} setPwd={setPwd} confirm={confirm} setConfirm={setConfirm} />
        {mismatch && <div className="error">Les deux mots de passe ne correspondent pas.</div>}
        {errorLine}
        <div className="row">
          {onCancel && (
            <button type="button" onClick={onCancel}>
              Annuler
            </button>
          )}
          <div className="spacer" />
          <button type="submit" className="primary" disabled={!canSubmitPassword(pwd, confirm, busy)}>
            {busy ? "Génération des clés…" : "Continuer"}
          </button>
        </div>
      </>
    );
  } else if (step === "key") {
    body = (
      <>
        <h1 ref={keyHeading} tabIndex={-1}>
          Votre clé de récupération
        </h1>
        <h2>Elle est le seul moyen de retrouver vos fichiers si vous oubliez votre mot de passe.</h2>
        <div className="key" data-testid="recovery-key" data-shown-once onClick={(e) => selectWhole(e.currentTarget)}>
          <KeyGroups value={recoveryKey} />
        </div>
        <div className="row">
          <button type="button" onClick={copy}>
            {copied ? "Copiée ✓" : "Copier"}
          </button>
          <RecoveryPdfButton toast={(text, err) => setError(err ? text : "")} />
        </div>
        <div className="warn">
          <strong>Attention : </strong>
          sans votre mot de passe maître <strong>ET</strong> sans cette clé, vos fichiers sont
          <strong> perdus définitivement</strong>. Il n'existe aucune porte dérobée et le support ne pourra rien
          récupérer. Notez-la sur papier ou dans un gestionnaire de mots de passe, hors de cet ordinateur.
        </div>
        <label className="check">
          <input type="checkbox" checked={kept} onChange={(e) => setKept(e.target.checked)} />
          J'ai conservé ma clé de récupération en lieu sûr.
        </label>
        {errorLine}
        <div className="row">
          <div className="spacer" />
          <button type="submit" className="primary" disabled={!kept}>
            Continuer
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <h1>Confirmez la clé de récupération</h1>
        <h2>Ressaisissez-la pour vérifier que vous l'avez bien notée.</h2>
        <input
          autoFocus
          aria-label="Clé de récupération"
          placeholder="XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX"
          style={{ fontFamily: "Consolas, monospace" }}
          autoComplete="off"
          spellCheck={false}
          value={typedKey}
          onChange={(e) => setTypedKey(normalizeTypedKey(e.target.value))}
          onPaste={(e) => e.preventDefault()}
        />
        {second && (
          <div className="section stack">
            <h3>Facteurs du second coffre (facultatif)</h3>
            <input
              type="password"
              inputMode="numeric"
              maxLength={6}
              autoComplete="off"
              placeholder="Code PIN à 6 chiffres (différent de celui de ce coffre)"
              value={pin}
              onChange={(e) => setPin(pinDigits(e.target.value))}
            />
            <p className="muted" style={{ fontSize: 12.5 }}>
              Sur l'écran de verrouillage, saisissez simplement le PIN ou le mot de passe : Quillmere ouvre le coffre
              auquel il appartient. La vérification du compte et la double authentification se règlent depuis le second coffre une
              fois ouvert.
            </p>
            <label className="check">
              <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
              Mémoriser dans ce coffre qu'un second coffre a été créé (déconseillé si vous voulez pouvoir nier son
              existence)
            </label>
          </div>
        )}
        {errorLine}
        <div className="row">
          <button type="button" onClick={() => setStep("key")}>
            Retour
          </button>
          <div className="spacer" />
          <button type="submit" className="primary" disabled={!canFinishSetup(typedKey, pin, second, busy)}>
            Terminer
          </button>
        </div>
      </>
    );
  }

  // Enter in any field submits the step, with the same guard as its primary button.
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (step === "pwd") {
      if (canSubmitPassword(pwd, confirm, busy)) void begin();
    } else if (step === "key") {
      if (kept) setStep("confirm");
    } else if (canFinishSetup(typedKey, pin, second, busy)) {
      void finish();
    }
  };

  const card = (
    <form
      ref={modal.ref}
      className="card stack"
      style={second ? { maxWidth: 560, maxHeight: "90vh", overflowY: "auto" } : undefined}
      onSubmit={submit}
    >
      <Brand />
      {body}
    </form>
  );
  return second ? (
    <div className="overlay" data-testid="setup-wizard">
      {card}
    </div>
  ) : (
    <div className="center" data-testid="setup-wizard">
      {card}
    </div>
  );
}
