import { useEffect, useRef, useState, type FormEvent } from "react";
import * as api from "../../api";
import { SelectField, SettingsRow, SettingsSection, StateBadge, ToggleSwitch } from "../../components/settings";
import { formatDate } from "../../lib/format";
import { errorText } from "../../lib/text";
import type { AppSettings, StatusReport } from "../../types";
import type { ToastFn } from "../../vault/toasts";
import { RecoveryKeyOverlay } from "./RecoveryKeyOverlay";

export type SettingsSectionId = "security" | "general" | "updates" | "all";

export const pinWindowOptions = [
  { value: 1, label: "1 heure" },
  { value: 8, label: "8 heures" },
  { value: 24, label: "1 jour" },
  { value: 72, label: "3 jours" },
  { value: 168, label: "7 jours" },
  { value: 336, label: "14 jours" },
  { value: 720, label: "30 jours" },
];

export const autolockOptions = [
  { value: 0, label: "Jamais" },
  { value: 1, label: "1 minute" },
  { value: 5, label: "5 minutes" },
  { value: 15, label: "15 minutes" },
  { value: 30, label: "30 minutes" },
  { value: 60, label: "1 heure" },
];

const systemToggles: { label: string; helper: string; aria: string; key: "closeToTray" | "autostart" | "notifyFailures" }[] = [
  { label: "Réduire dans la zone de notification", helper: "Fermer la fenêtre garde Quillmere actif.", aria: "Fermer vers la zone de notification", key: "closeToTray" },
  { label: "Lancer au démarrage", helper: "Démarre réduit dans la zone de notification.", aria: "Lancer à l'ouverture de session", key: "autostart" },
  { label: "Notification après échecs", helper: "Alerte système après 3 tentatives échouées.", aria: "Notifier après échecs", key: "notifyFailures" },
];

const digitsOnly = (s: string) => s.replace(/\D/g, "").slice(0, 6);

export interface SettingsPanelProps {
  toast: ToastFn;
  onChanged?: () => void;
  section?: SettingsSectionId;
}

export function SettingsPanel({ toast, onChanged = () => {}, section = "all" }: SettingsPanelProps) {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [status, setStatus] = useState<StatusReport | null>(null);
  const [busy, setBusy] = useState(false);
  const [pinForm, setPinForm] = useState(false);
  const [pin, setPin] = useState("");
  const [pinConfirm, setPinConfirm] = useState("");
  const [endpoint, setEndpoint] = useState("");
  const [updateMessage, setUpdateMessage] = useState("");
  const [recoveryOpen, setRecoveryOpen] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    (async () => {
      try {
        const s = await api.getSettings();
        const st = await api.status();
        if (!live.current) return;
        setSettings(s);
        setStatus(st);
        setEndpoint(s.updateEndpoint ?? "");
      } catch (e) {
        if (live.current) toast(errorText(e), true);
      }
    })();
    return () => {
      live.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const refreshStatus = async () => {
    try {
      const st = await api.status();
      if (live.current) setStatus(st);
    } catch {
      // The status is only read for the PIN row; the next mount reads it again.
    }
  };

  const save = async (changed: Partial<AppSettings>): Promise<AppSettings | null> => {
    if (!settings || busy) return null;
    setBusy(true);
    try {
      const stored = await api.setSettings({ ...settings, ...changed });
      if (!live.current) return stored;
      setSettings(stored);
      toast("Réglage enregistré.");
      onChanged();
      await refreshStatus();
      return stored;
    } catch (e) {
      toast(errorText(e), true);
      return null;
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const pinValid = /^\d{6}$/.test(pin) && pin === pinConfirm;
  const pinMismatch = pinConfirm.length === 6 && pinConfirm !== pin;

  // PIN changes share the save's busy flag; a refusal leaves the form as typed.
  const pinAction = async (call: () => Promise<unknown>, message: string, after?: () => void) => {
    setBusy(true);
    try {
      await call();
      toast(message);
      after?.();
      onChanged();
      await refreshStatus();
    } catch (err) {
      toast(errorText(err), true);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const submitPin = (e: FormEvent) => {
    e.preventDefault();
    if (!pinValid || busy) return;
    return pinAction(
      () => api.pinSet(pin),
      "Code PIN enregistré.",
      () => {
        setPinForm(false);
        setPin("");
        setPinConfirm("");
      },
    );
  };

  const disablePin = () => pinAction(() => api.pinDisable(), "Code PIN supprimé.");

  const checkUpdate = async () => {
    setUpdateMessage("Recherche…");
    try {
      const r = await api.checkUpdate();
      if (!live.current) return;
      if (r.error) setUpdateMessage(r.error);
      else if (r.available) setUpdateMessage(`Version ${r.version} disponible.`);
      else setUpdateMessage(`Quillmere ${r.current} est à jour.`);
    } catch (err) {
      if (live.current) setUpdateMessage(errorText(err));
    }
  };

  const saveEndpoint = async () => {
    const text = endpoint;
    const stored = await save({ updateEndpoint: text });
    // Show the address as the core keeps it (trimmed); a refusal leaves the text as typed.
    if (stored && live.current) setEndpoint((cur) => (cur === text ? stored.updateEndpoint : cur));
  };

  const endpointChanged = !busy && settings !== null && endpoint !== settings.updateEndpoint;
  const submitEndpoint = (e: FormEvent) => {
    e.preventDefault();
    if (endpointChanged) void saveEndpoint();
  };

  if (!settings || !status) {
    return (
      <div style={{ display: "flex", justifyContent: "center", margin: 10 }}>
        <div className="spinner" role="status" aria-label="Chargement" />
      </div>
    );
  }

  const show = (s: Exclude<SettingsSectionId, "all">) => section === "all" || section === s;

  const pinSection = (
    <SettingsSection title="Code PIN" description="Raccourci à 6 chiffres sur cet ordinateur et ce compte. Le mot de passe maître reste exigé périodiquement.">
      <SettingsRow
        label="État"
        helper={
          status.pinEnabled
            ? status.pinAvailable
              ? `Valable jusqu'au ${formatDate(status.pinExpiresAt)}`
              : "Expiré : mot de passe requis au prochain déverrouillage"
            : "Aucun PIN défini"
        }
        control={<StateBadge ok={status.pinEnabled} label={status.pinEnabled ? "Activé" : "Désactivé"} />}
      />
      <SettingsRow
        label="Redemander le mot de passe"
        helper="Fréquence à laquelle le PIN expire."
        htmlFor="pinwin"
        control={
          <SelectField
            id="pinwin"
            aria-label="Fenêtre du PIN"
            value={settings.pinWindowHours}
            disabled={busy}
            options={pinWindowOptions}
            onChange={(v) => save({ pinWindowHours: Number(v) })}
          />
        }
      />
      <div className="ss-section-foot row" style={{ flexWrap: "wrap" }}>
        {status.pinEnabled ? (
          <button type="button" className="danger" disabled={busy} onClick={disablePin}>
            Supprimer le PIN
          </button>
        ) : null}
        <button type="button" className={status.pinEnabled ? undefined : "primary"} disabled={busy} onClick={() => setPinForm((v) => !v)}>
          {status.pinEnabled ? "Changer le PIN" : "Définir un PIN"}
        </button>
      </div>
      {pinForm ? (
        <form className="ss-section-foot stack" onSubmit={submitPin}>
          <input
            type="password"
            inputMode="numeric"
            maxLength={6}
            autoFocus
            placeholder="Nouveau PIN (6 chiffres)"
            aria-label="Nouveau PIN (6 chiffres)"
            value={pin}
            onChange={(e) => setPin(digitsOnly(e.target.value))}
          />
          <input
            type="password"
            inputMode="numeric"
            maxLength={6}
            placeholder="Confirmer"
            aria-label="Confirmer"
            value={pinConfirm}
            onChange={(e) => setPinConfirm(digitsOnly(e.target.value))}
          />
          {pinMismatch ? <div className="error">Les deux codes ne correspondent pas.</div> : null}
          <div className="row">
            <button type="submit" className="primary" disabled={!pinValid || busy}>
              {busy ? "…" : "Enregistrer"}
            </button>
          </div>
        </form>
      ) : null}
    </SettingsSection>
  );

  const autolockSection = (
    <SettingsSection title="Verrouillage automatique" description="Protège le coffre lorsque vous vous éloignez.">
      <SettingsRow
        label="Après inactivité"
        htmlFor="autolock"
        control={
          <SelectField
            id="autolock"
            aria-label="Délai de verrouillage automatique"
            value={settings.autolockMinutes}
            disabled={busy}
            options={autolockOptions}
            onChange={(v) => save({ autolockMinutes: Number(v) })}
          />
        }
      />
      <SettingsRow
        label="Verrouiller à la fermeture"
        helper="Quand vous fermez la fenêtre principale."
        control={
          <ToggleSwitch
            aria-label="Verrouiller quand je ferme la fenêtre"
            checked={settings.lockOnClose}
            disabled={busy}
            onChange={(v) => save({ lockOnClose: v })}
          />
        }
      />
    </SettingsSection>
  );

  const systemSection = (
    <SettingsSection title="Système" description="Comportement de l'application sur ce poste.">
      {systemToggles.map((t) => (
        <SettingsRow
          key={t.key}
          label={t.label}
          helper={t.helper}
          control={<ToggleSwitch aria-label={t.aria} checked={settings[t.key]} disabled={busy} onChange={(v) => save({ [t.key]: v })} />}
        />
      ))}
    </SettingsSection>
  );

  const updatesSection = (
    <SettingsSection title="Mises à jour" description="Point de terminaison optionnel pour les mises à jour (vide = désactivé).">
      {/* A form, so that Enter in the field saves as "Enregistrer" does. */}
      <form className="ss-section-foot stack" onSubmit={submitEndpoint}>
        <input
          type="text"
          placeholder="https://…/latest.json"
          aria-label="URL de mise à jour"
          value={endpoint}
          onChange={(e) => setEndpoint(e.target.value)}
        />
        <div className="row">
          <button type="submit" disabled={!endpointChanged}>
            Enregistrer
          </button>
          <button type="button" disabled={busy} onClick={checkUpdate}>
            Vérifier
          </button>
        </div>
        {updateMessage ? (
          <p className="muted" style={{ fontSize: 12.5, margin: 0 }}>
            {updateMessage}
          </p>
        ) : null}
      </form>
    </SettingsSection>
  );

  const recoverySection = (
    <SettingsSection title="Clé de récupération" description="Remplace l'ancienne clé immédiatement. Conservez-la hors de cet ordinateur.">
      <div className="ss-section-foot row">
        <button type="button" disabled={busy} onClick={() => setRecoveryOpen(true)}>
          Générer une nouvelle clé…
        </button>
      </div>
    </SettingsSection>
  );

  return (
    <>
      {show("security") ? pinSection : null}
      {show("security") ? autolockSection : null}
      {show("general") ? systemSection : null}
      {show("updates") ? updatesSection : null}
      {show("security") ? recoverySection : null}
      {recoveryOpen ? <RecoveryKeyOverlay toast={toast} busy={busy} setBusy={setBusy} onClose={() => setRecoveryOpen(false)} /> : null}
    </>
  );
}
