// The file-manager entry, the presence step and TOTP of the settings dialog.
// Their state lives in the dialog (useSecurityState), so that a tab switch
// keeps an enrolment or issued backup codes, and one busy flag covers every
// action that reaches the core from these sections and the second vault's.
import { useCallback, useEffect, useRef, useState } from "react";
import * as api from "../../api";
import { Callout, ConfirmDialog, SettingsRow, SettingsSection, StateBadge } from "../../components/settings";
import { errorText } from "../../lib/text";
import type { HelloStatus, TotpEnrolment, TotpStatus } from "../../types";
import type { ToastFn } from "../../vault/toasts";

export interface SecurityFields {
  explorer: boolean | null;
  hello: HelloStatus | null;
  totp: TotpStatus | null;
  enrolment: TotpEnrolment | null;
  backupCodes: string[] | null;
  code: string;
  helloPassword: string;
  totpPassword: string;
  helloConfirm: boolean;
  busy: boolean;
}

export interface SecurityState extends SecurityFields {
  toast: ToastFn;
  set: (patch: Partial<SecurityFields>) => void;
  /** Re-reads the three states; rejects only when `shell_status` is refused. */
  reloadSecurityState: () => Promise<void>;
  /** Runs one action under the busy flag; never rejects. */
  runDialogAction: (action: () => Promise<unknown>, success: string) => Promise<void>;
  /** New backup codes are on show: the dialog must not be closed or left by a stray key. */
  codesOnShow: boolean;
}

const initial: SecurityFields = {
  explorer: null,
  hello: null,
  totp: null,
  enrolment: null,
  backupCodes: null,
  code: "",
  helloPassword: "",
  totpPassword: "",
  helloConfirm: false,
  busy: false,
};

export function useSecurityState(toast: ToastFn): SecurityState {
  const [fields, setFields] = useState<SecurityFields>(initial);
  const set = useCallback((patch: Partial<SecurityFields>) => setFields((f) => ({ ...f, ...patch })), []);
  const toastRef = useRef(toast);
  toastRef.current = toast;

  const reloadSecurityState = useCallback(async () => {
    const explorer = await api.shellStatus();
    set({ explorer: explorer === true });
    const hello = await api.helloStatus().catch(() => null);
    set({ hello });
    const totp = await api.totpStatus().catch(() => null);
    set({ totp });
  }, [set]);

  const runDialogAction = useCallback(
    async (action: () => Promise<unknown>, success: string) => {
      set({ busy: true });
      try {
        await action();
        toastRef.current(success);
        await reloadSecurityState();
      } catch (e) {
        toastRef.current(errorText(e), true);
      } finally {
        set({ busy: false, code: "" });
      }
    },
    [set, reloadSecurityState],
  );

  return { ...fields, toast, set, reloadSecurityState, runDialogAction, codesOnShow: fields.backupCodes !== null };
}

export function ExplorerSection({ sec }: { sec: SecurityState }) {
  const on = sec.explorer === true;
  return (
    <SettingsSection
      title="Intégration au gestionnaire de fichiers"
      description="Ajoute « Sécuriser avec Quillmere » au menu contextuel (compte utilisateur, sans admin)."
    >
      <SettingsRow
        label="Menu contextuel"
        helper="Les éléments protégés sont rangés dans le coffre interne."
        control={<StateBadge ok={on} label={sec.explorer === null ? "…" : on ? "Activée" : "Désactivée"} />}
      />
      <div className="ss-section-foot">
        {on ? (
          <button
            type="button"
            className="danger"
            disabled={sec.busy}
            onClick={() => void sec.runDialogAction(() => api.shellUnregister(), "Intégration retirée.")}
          >
            Désactiver
          </button>
        ) : (
          <button
            type="button"
            className="primary"
            disabled={sec.busy}
            onClick={() => void sec.runDialogAction(() => api.shellRegister(), "Intégration activée.")}
          >
            Activer
          </button>
        )}
      </div>
    </SettingsSection>
  );
}

export function HelloSection({ sec }: { sec: SecurityState }) {
  const status = sec.hello;
  const enabled = status?.enabled === true;
  const available = status?.availability === "available";

  const setHello = (on: boolean) => {
    // The password leaves the field before the answer: a refusal asks for it again.
    const password = sec.helloPassword;
    sec.set({ helloPassword: "", helloConfirm: false });
    void sec.runDialogAction(
      () => api.helloSet(on, password),
      on ? "Vérification du compte activée." : "Vérification du compte désactivée.",
    );
  };

  return (
    <SettingsSection
      title="Vérification du compte"
      description="Étape supplémentaire après le mot de passe ou le PIN : le mot de passe de votre compte sur cet ordinateur, demandé dans une fenêtre au-dessus de Quillmere. Non exigée en récupération."
    >
      {status && !available ? (
        <Callout tone="warning">
          {status.availability === "not_configured"
            ? "Vérification du compte non configurée : le service d'authentification PAM « login » manque sur ce système."
            : "Vérification du compte indisponible : la fenêtre qui demande le mot de passe du compte ne peut pas s'ouvrir ici."}
        </Callout>
      ) : null}
      <SettingsRow label="État" control={<StateBadge ok={enabled} label={enabled ? "Activé" : "Désactivé"} />} />
      <div className="ss-section-foot stack">
        <input
          type="password"
          placeholder="Mot de passe maître"
          aria-label="Mot de passe maître pour la vérification du compte"
          autoComplete="current-password"
          value={sec.helloPassword}
          onChange={(e) => sec.set({ helloPassword: e.target.value })}
        />
        <div className="row">
          {enabled ? (
            <button
              type="button"
              className="danger"
              disabled={sec.busy || sec.helloPassword === ""}
              onClick={() => sec.set({ helloConfirm: true })}
            >
              Désactiver
            </button>
          ) : (
            <button
              type="button"
              className="primary"
              disabled={sec.busy || sec.helloPassword === "" || !available}
              onClick={() => setHello(true)}
            >
              Activer
            </button>
          )}
        </div>
      </div>
      <ConfirmDialog
        open={sec.helloConfirm}
        title="Désactiver la vérification du compte ?"
        confirmLabel="Désactiver"
        danger
        busy={sec.busy}
        onCancel={() => sec.set({ helloConfirm: false })}
        onConfirm={() => setHello(false)}
      >
        Cette étape ne sera plus demandée au déverrouillage.
      </ConfirmDialog>
    </SettingsSection>
  );
}

const digitsOnly = (text: string) => text.replace(/\D/g, "").slice(0, 6);

/** The secret as an authenticator asks for it: groups of four. */
export function groupSecret(secret: string): string {
  return (secret.match(/.{1,4}/g) ?? []).join(" ");
}

export function qrDataAddress(svg: string): string {
  // encodeURIComponent keeps exactly the letters, digits and - _ . ! ~ * ' ( ).
  return "data:image/svg+xml;utf8," + encodeURIComponent(svg);
}

async function copyText(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error("Le presse-papiers n'est pas disponible.");
  await navigator.clipboard.writeText(text);
}

export function TotpSection({ sec }: { sec: SecurityState }) {
  const codesBlock = useRef<HTMLDivElement | null>(null);
  const codesShown = sec.backupCodes !== null;
  useEffect(() => {
    // The codes take the place of the field and button that held the focus: left
    // alone it falls to the page's body. Shown again by a tab switch, the focus stays on the tab.
    const at = document.activeElement;
    if (codesShown && (at === null || at === document.body)) codesBlock.current?.focus();
  }, [codesShown]);

  const copy = (text: string, done: string) =>
    copyText(text).then(
      () => sec.toast(done),
      (e) => sec.toast(errorText(e), true),
    );

  const configure = async () => {
    sec.set({ busy: true });
    try {
      sec.set({ enrolment: await api.totpSetup() });
    } catch (e) {
      sec.toast(errorText(e), true);
    } finally {
      sec.set({ busy: false });
    }
  };

  const verify = async () => {
    const code = sec.code;
    sec.set({ busy: true });
    try {
      const codes = await api.totpEnable(code);
      sec.set({ backupCodes: Array.isArray(codes) ? codes : [], enrolment: null });
      sec.toast("Double authentification activée");
      await sec.reloadSecurityState().catch(() => {});
    } catch (e) {
      sec.toast(errorText(e), true);
    } finally {
      sec.set({ busy: false, code: "" });
    }
  };

  const cancel = () => {
    sec.set({ enrolment: null, code: "" });
    api.totpSetupCancel().catch(() => {});
  };

  const disable = async () => {
    const { code, totpPassword: password } = sec;
    await sec.runDialogAction(() => api.totpDisable(code, password), "Double authentification désactivée");
    sec.set({ totpPassword: "" });
  };

  let foot;
  if (sec.backupCodes) {
    const codes = sec.backupCodes;
    foot = (
      <div className="stack backup-codes" data-testid="backup-codes" ref={codesBlock} tabIndex={-1}>
        <Callout tone="warning">
          <strong>Codes de secours</strong> (usage unique). Notez-les : ils ne seront plus affichés.
        </Callout>
        <ul className="backup-grid" data-shown-once>
          {codes.map((c, i) => (
            <li key={i}>{c}</li>
          ))}
        </ul>
        <div className="row">
          <button type="button" onClick={() => void copy(codes.join("\n"), "Codes copiés")}>
            Copier
          </button>
          <button type="button" className="primary" onClick={() => sec.set({ backupCodes: null })}>
            C'est noté
          </button>
        </div>
      </div>
    );
  } else if (sec.totp?.enabled) {
    const ready = !sec.busy && sec.code.length === 6 && sec.totpPassword !== "";
    foot = (
      <form
        className="stack"
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) void disable();
        }}
      >
        <div>
          <StateBadge ok label={`Activée · ${sec.totp.backupLeft} code(s) de secours`} />
        </div>
        <input
          type="password"
          placeholder="Mot de passe maître"
          aria-label="Mot de passe maître pour la double authentification"
          autoComplete="current-password"
          value={sec.totpPassword}
          onChange={(e) => sec.set({ totpPassword: e.target.value })}
        />
        <input
          className="code-input"
          inputMode="numeric"
          autoComplete="one-time-code"
          placeholder="Code actuel (6 chiffres)"
          aria-label="Code actuel (6 chiffres)"
          value={sec.code}
          onChange={(e) => sec.set({ code: digitsOnly(e.target.value) })}
        />
        <p className="muted" style={{ fontSize: 12.5, margin: 0 }}>
          Les codes de secours ne permettent pas de désactiver la double authentification.
        </p>
        <div className="row">
          <button type="submit" className="danger" disabled={!ready}>
            Désactiver
          </button>
        </div>
      </form>
    );
  } else if (sec.enrolment) {
    const { secret, qrSvg } = sec.enrolment;
    const ready = !sec.busy && sec.code.length === 6;
    foot = (
      <form
        className="totp-setup"
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) void verify();
        }}
      >
        <img className="qr" src={qrDataAddress(qrSvg)} width={180} height={180} alt="QR code" />
        <div className="stack">
          <ol className="muted">
            <li>Scannez ce QR avec votre application.</li>
            <li>
              Ou saisissez :{" "}
              <code className="secret" title="Copier la clé" onClick={() => void copy(secret, "Clé copiée")}>
                {groupSecret(secret)}
              </code>
            </li>
            <li>Confirmez avec le code à 6 chiffres.</li>
          </ol>
          <input
            className="code-input"
            inputMode="numeric"
            autoComplete="one-time-code"
            placeholder="123456"
            aria-label="Code à 6 chiffres"
            autoFocus
            value={sec.code}
            onChange={(e) => sec.set({ code: digitsOnly(e.target.value) })}
          />
          <div className="row">
            <button type="submit" className="primary" disabled={!ready}>
              Vérifier et activer
            </button>
            <button type="button" onClick={cancel}>
              Annuler
            </button>
          </div>
        </div>
      </form>
    );
  } else {
    foot = (
      <button type="button" className="primary" disabled={sec.busy} onClick={() => void configure()}>
        Configurer
      </button>
    );
  }

  return (
    <SettingsSection
      title="Double authentification (TOTP)"
      description="Code à 6 chiffres après le mot de passe (ou PIN) et la vérification du compte si elle est activée."
    >
      <div className="ss-section-foot">{foot}</div>
    </SettingsSection>
  );
}
