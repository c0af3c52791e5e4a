// Watched folders, locked programs, the panic lock, the intruder photo and the
// disguise. Every change sends the whole record; the core's answer (normalised)
// replaces what is shown, and a refusal leaves the form as it was typed.
import { useEffect, useRef, useState } from "react";
import * as api from "../../api";
import {
  ConfirmDialog,
  MoreInfo,
  NumberStepper,
  SelectField,
  SettingsRow,
  SettingsSection,
  ToggleSwitch,
} from "../../components/settings";
import { errorText } from "../../lib/text";
import type { Disguise, DisguisePreset, FeatureSettings, LockedApp } from "../../types";
import type { ToastFn } from "../../vault/toasts";

// One line per entry, its key (a path) as tooltip, and the add button below.
function EntryList({
  label,
  entries,
  busy,
  onRemove,
  addLabel,
  onAdd,
}: {
  label: string;
  entries: { key: string; text: string }[];
  busy: boolean;
  onRemove: (key: string) => void;
  addLabel: string;
  onAdd: () => void;
}) {
  return (
    <>
      <ul className="ss-list" aria-label={label}>
        {entries.map((e) => (
          <li key={e.key}>
            <span title={e.key}>{e.text}</span>
            <button type="button" className="link" disabled={busy} onClick={() => onRemove(e.key)}>
              Retirer
            </button>
          </li>
        ))}
      </ul>
      <div className="ss-section-foot">
        <button type="button" disabled={busy} onClick={onAdd}>
          {addLabel}
        </button>
      </div>
    </>
  );
}

export type FeaturesMode = "all" | "protection" | "privacy";

export function FeaturesPanel({ toast, mode = "all" }: { toast: ToastFn; mode?: FeaturesMode }) {
  const [settings, setShown] = useState<FeatureSettings | null>(null);
  const [presets, setPresets] = useState<DisguisePreset[]>([]);
  const [busy, setBusy] = useState(false);
  const [consent, setConsent] = useState(false);
  // What a save starts from: the last record shown, local edits included, even
  // before React has drawn it.
  const latest = useRef<FeatureSettings | null>(null);
  const setSettings = (s: FeatureSettings) => {
    latest.current = s;
    setShown(s);
  };
  // Saves go one at a time, each from the answer of the one before.
  const queue = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const s = await api.getFeatures();
        if (!live) return;
        setSettings(s);
      } catch (e) {
        if (live) toast(errorText(e), true);
        return;
      }
      try {
        const p = await api.listDisguisePresets();
        if (live) setPresets(Array.isArray(p) ? p : []);
      } catch (e) {
        if (live) toast(errorText(e), true);
      }
    })();
    return () => {
      live = false;
    };
    // Loaded once per mount; the host's toast may change identity between renders.
  }, []);

  if (!settings) {
    return (
      <p className="muted" style={{ padding: 12 }}>
        Chargement…
      </p>
    );
  }

  // A save started by a control disables the controls while it runs. The one
  // made when the hotkey field loses the focus does not: the focus leaves when
  // the next control is pressed, and disabling that control then would swallow
  // its click. A change made meanwhile waits for it and goes out over its answer.
  // `edit` answers null when, seen from the record as it then stands, there is nothing to send.
  const save = (edit: (s: FeatureSettings) => FeatureSettings | null, quiet = false): Promise<void> => {
    const run = async () => {
      const record = latest.current && edit(latest.current);
      if (!record) return;
      if (!quiet) setBusy(true);
      try {
        setSettings(await api.setFeatures(record));
        toast("Réglages enregistrés");
      } catch (e) {
        toast(errorText(e), true);
      } finally {
        if (!quiet) setBusy(false);
      }
    };
    return (queue.current = queue.current.then(run));
  };
  const saveAsShown = (quiet = false) => save((s) => s, quiet);
  const change = (patch: Partial<FeatureSettings>) => void save((s) => ({ ...s, ...patch }));
  const changeDisguise = (patch: Partial<Disguise>) => void save((s) => ({ ...s, disguise: { ...s.disguise, ...patch } }));

  const addFolder = async () => {
    let folder: string | null;
    try {
      folder = await api.pickWatchFolder();
    } catch (e) {
      toast(errorText(e), true);
      return;
    }
    if (typeof folder !== "string") return;
    await save((s) => (s.watchedFolders.includes(folder) ? null : { ...s, watchedFolders: [...s.watchedFolders, folder] }));
  };

  const addApp = async () => {
    let app: LockedApp | null;
    try {
      app = await api.pickLockedApp();
    } catch (e) {
      toast(errorText(e), true);
      return;
    }
    if (!app) return;
    const { path, hash, name } = app;
    await save((s) => (s.lockedApps.some((a) => a.path === path) ? null : { ...s, lockedApps: [...s.lockedApps, { path, hash, name }] }));
  };

  const photoOn = settings.intruderPhotoEnabled;
  const disguise = settings.disguise;
  const protection = mode !== "privacy";
  const privacy = mode !== "protection";

  return (
    <>
      {protection ? (
        <>
          <SettingsSection
            title="Dossiers surveillés"
            description="Protège automatiquement les nouveaux fichiers déposés dans ces dossiers tant que ce coffre est déverrouillé."
          >
            <MoreInfo>Après stabilisation (taille inchangée, fichier non verrouillé).</MoreInfo>
            <EntryList
              label="Dossiers surveillés"
              entries={settings.watchedFolders.map((f) => ({ key: f, text: f }))}
              busy={busy}
              onRemove={(folder) => void save((s) => ({ ...s, watchedFolders: s.watchedFolders.filter((f) => f !== folder) }))}
              addLabel="Ajouter un dossier…"
              onAdd={() => void addFolder()}
            />
          </SettingsSection>

          <SettingsSection
            title="Verrouillage d'applications"
            description="Suspend une application listée et demande le déverrouillage de ce coffre."
          >
            <MoreInfo>
              Cela ralentit quelqu'un devant votre poste sans l'arrêter : une copie du programme ailleurs ou sous un
              autre nom, ou son fichier changé par une mise à jour, n'est pas reconnue ; toute personne de votre session
              peut laisser repartir un programme arrêté (kill -CONT) et l'administrateur peut tout. Un programme tourne jusqu'à
              une seconde avant d'être arrêté, et rien n'est surveillé tant que Quillmere n'est pas lancé.
            </MoreInfo>
            <EntryList
              label="Applications verrouillées"
              entries={settings.lockedApps.map((a) => ({ key: a.path, text: a.name }))}
              busy={busy}
              onRemove={(path) => void save((s) => ({ ...s, lockedApps: s.lockedApps.filter((a) => a.path !== path) }))}
              addLabel="Ajouter une application…"
              onAdd={() => void addApp()}
            />
          </SettingsSection>

          <SettingsSection
            title="Verrouillage panique"
            description="Efface les clés, ferme les copies temporaires et masque la fenêtre."
          >
            <SettingsRow
              label="Raccourci global"
              helper="Ex. Ctrl+Alt+L"
              htmlFor="qm-panic-hotkey"
              control={
                <input
                  id="qm-panic-hotkey"
                  type="text"
                  className="ss-select"
                  style={{ minWidth: 140 }}
                  aria-label="Raccourci panique"
                  spellCheck={false}
                  value={settings.panicHotkey}
                  disabled={busy}
                  onChange={(e) => setSettings({ ...(latest.current ?? settings), panicHotkey: e.target.value })}
                  // Every time, changed or not: the core normalises the text and the field shows it as stored.
                  onBlur={() => void saveAsShown(true)}
                />
              }
            />
            <SettingsRow
              label="Session verrouillée"
              helper="Verrouiller aussi quand la session de bureau se verrouille ou que l'économiseur d'écran démarre."
              control={
                <ToggleSwitch
                  checked={settings.panicOnSessionLock}
                  aria-label="Verrouiller avec la session"
                  disabled={busy}
                  onChange={(on) => change({ panicOnSessionLock: on })}
                />
              }
            />
          </SettingsSection>
        </>
      ) : null}

      {privacy ? (
        <>
          <SettingsSection
            title="Photo de l'intrus"
            description="Capture une image webcam après plusieurs échecs, chiffrée pour les deux coffres."
          >
            <MoreInfo>
              Le voyant de la caméra s'allume (contrainte matérielle). Désactivée par défaut. Vérifiez la légalité locale
              avant d'activer.
            </MoreInfo>
            <SettingsRow
              label="Activer la photo d'intrus"
              helper={
                settings.intruderPhotoLegalOk
                  ? "Consentement enregistré."
                  : "Un consentement légal sera demandé à l'activation."
              }
              control={
                <ToggleSwitch
                  checked={photoOn}
                  aria-label="Activer la photo d'intrus"
                  disabled={busy}
                  onChange={(on) => {
                    if (on && !settings.intruderPhotoLegalOk) setConsent(true);
                    else change({ intruderPhotoEnabled: on });
                  }}
                />
              }
            />
            <SettingsRow
              label="Après combien d'échecs"
              nested
              disabled={!photoOn}
              control={
                <NumberStepper
                  value={settings.intruderPhotoAfter}
                  min={1}
                  max={20}
                  aria-label="Nombre d'échecs avant photo"
                  disabled={busy || !photoOn}
                  onChange={(n) => setSettings({ ...(latest.current ?? settings), intruderPhotoAfter: n })}
                />
              }
            />
            {photoOn ? (
              <div className="ss-section-foot">
                <button type="button" className="small" disabled={busy} onClick={() => void saveAsShown()}>
                  Enregistrer le seuil
                </button>
              </div>
            ) : null}
            <ConfirmDialog
              open={consent}
              title="Activer la photo d'intrus ?"
              confirmLabel="J'accepte et j'active"
              danger
              busy={busy}
              onCancel={() => setConsent(false)}
              onConfirm={() => {
                setConsent(false);
                change({ intruderPhotoLegalOk: true, intruderPhotoEnabled: true });
              }}
            >
              <p style={{ margin: 0 }}>
                Je confirme que la captation d'image sur cet appareil est autorisée par la loi locale, et j'accepte
                d'activer cette fonction à mes risques.
              </p>
            </ConfirmDialog>
          </SettingsSection>

          <SettingsSection
            title="Masquage d'apparence"
            description="Titre, icône, notifications, zone de notification et gestionnaire de fichiers restent neutres, même coffre verrouillé."
          >
            <MoreInfo>
              Réglage partagé entre les deux coffres (fichier hors vault) : il révèle qu'un masquage est en place, pas quel
              coffre l'a choisi.
            </MoreInfo>
            <SettingsRow
              label="Nom et icône neutres"
              helper="Remplace Quillmere par le préréglage choisi."
              control={
                <ToggleSwitch
                  checked={disguise.enabled}
                  aria-label="Utiliser un nom et une icône neutres"
                  disabled={busy}
                  onChange={(on) => changeDisguise({ enabled: on })}
                />
              }
            />
            <SettingsRow
              label="Apparence"
              nested
              disabled={!disguise.enabled}
              control={
                <SelectField
                  aria-label="Apparence"
                  value={disguise.preset}
                  disabled={busy || !disguise.enabled}
                  options={presets.map((p) => ({ value: p.id, label: p.label }))}
                  onChange={(preset) => changeDisguise({ preset })}
                />
              }
            />
            <SettingsRow
              label="Masquer de la barre des tâches"
              nested
              disabled={!disguise.enabled}
              control={
                <ToggleSwitch
                  checked={disguise.hideTaskbar}
                  aria-label="Masquer de la barre des tâches"
                  disabled={busy || !disguise.enabled}
                  onChange={(on) => changeDisguise({ hideTaskbar: on })}
                />
              }
            />
            <SettingsRow
              label="Libellé neutre (gestionnaire de fichiers)"
              helper="Remplace « Sécuriser avec Quillmere » dans le menu contextuel."
              nested
              disabled={!disguise.enabled}
              control={
                <ToggleSwitch
                  checked={disguise.neutralContextMenu}
                  aria-label="Libellé neutre du menu contextuel du gestionnaire de fichiers"
                  disabled={busy || !disguise.enabled}
                  onChange={(on) => changeDisguise({ neutralContextMenu: on })}
                />
              }
            />
          </SettingsSection>
        </>
      ) : null}
    </>
  );
}
