import { useEffect, useState } from "react";
import * as api from "../../api";
import {
  Callout,
  CloseButton,
  ConfirmDialog,
  DangerZone,
  MoreInfo,
  SettingsRow,
  SettingsSection,
  TabIcon,
  ToggleSwitch,
} from "../../components/settings";
import { Dialog } from "../../components/Dialog";
import { Tabs } from "../../components/Tabs";
import { formatDate } from "../../lib/format";
import type { ToastFn } from "../../vault/toasts";
import { FeaturesPanel } from "./FeaturesPanel";
import { ExplorerSection, HelloSection, TotpSection, useSecurityState, type SecurityState } from "./IntegrationSections";
import { SettingsPanel } from "./SettingsPanel";

export const settingsTabs = [
  { id: "general", label: "Général" },
  { id: "security", label: "Sécurité" },
  { id: "protection", label: "Protection" },
  { id: "privacy", label: "Confidentialité" },
  { id: "journal", label: "Journal" },
  { id: "about", label: "À propos" },
] as const;

export type SettingsTabId = (typeof settingsTabs)[number]["id"];

const stripTabs = settingsTabs.map((t) => ({ ...t, icon: <TabIcon id={t.id} /> }));
const tabId = (id: SettingsTabId) => `tab-${id}`;
const panelId = (id: SettingsTabId) => `panel-${id}`;

export interface SettingsDialogProps {
  toast: ToastFn;
  onClose: () => void;
  onCreateSecond: () => void;
}

const nothing = () => {};

async function loadSecondNote(): Promise<number | null> {
  try {
    const n = await api.secondVaultStatus();
    return typeof n === "number" ? n : null;
  } catch {
    // A vault locked meanwhile answers nothing useful: behave as without a note.
    return null;
  }
}

export function SettingsDialog({ toast, onClose, onCreateSecond }: SettingsDialogProps) {
  const [tab, setTab] = useState<SettingsTabId>("general");
  const [version, setVersion] = useState("");
  const [note, setNote] = useState<number | null>(null);
  const sec = useSecurityState(toast);
  // Backup codes on show cannot be seen again: no stray key or click may take them away.
  const locked = sec.codesOnShow;

  const reloadNote = async () => setNote(await loadSecondNote());

  useEffect(() => {
    let live = true;
    loadSecondNote().then((n) => live && setNote(n));
    api.version().then(
      (v) => live && typeof v === "string" && setVersion(v),
      () => {},
    );
    sec.reloadSecurityState().catch(() => {});
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <Dialog onClose={onClose} locked={locked} className="settings-dialog" labelledBy="settings-title" testId="settings-dialog">
      <div className="settings-head">
        <h1 id="settings-title">Paramètres</h1>
        {locked ? null : <CloseButton onClick={onClose} />}
      </div>
      <div className="settings-layout">
        <Tabs
          tabs={stripTabs}
          current={tab}
          onSelect={setTab}
          className="settings-tabs"
          tabClassName="settings-tab"
          label="Sections des paramètres"
          tabId={tabId}
          panelId={panelId}
          arrowKeys
          keysLocked={locked}
        />
        <div className="settings-panel" role="tabpanel" id={panelId(tab)} aria-labelledby={tabId(tab)} tabIndex={0}>
          {/* Keyed by tab: a panel reads its data anew each time it is shown. */}
          <div className="settings-panel-inner" key={tab}>
            <TabContent tab={tab} toast={toast} sec={sec} version={version} note={note} reloadNote={reloadNote} onCreateSecond={onCreateSecond} />
          </div>
        </div>
      </div>
    </Dialog>
  );
}

function TabContent({
  tab,
  toast,
  sec,
  version,
  note,
  reloadNote,
  onCreateSecond,
}: {
  tab: SettingsTabId;
  toast: ToastFn;
  sec: SecurityState;
  version: string;
  note: number | null;
  reloadNote: () => Promise<void>;
  onCreateSecond: () => void;
}) {
  switch (tab) {
    case "general":
      return (
        <>
          <SettingsPanel toast={toast} onChanged={nothing} section="general" />
          <ExplorerSection sec={sec} />
        </>
      );
    case "security":
      return (
        <>
          <SettingsPanel toast={toast} onChanged={nothing} section="security" />
          <HelloSection sec={sec} />
          <TotpSection sec={sec} />
        </>
      );
    case "protection":
      return <FeaturesPanel toast={toast} mode="protection" />;
    case "privacy":
      return (
        <>
          <FeaturesPanel toast={toast} mode="privacy" />
          <SecondVaultSection sec={sec} note={note} reloadNote={reloadNote} onCreateSecond={onCreateSecond} />
        </>
      );
    case "journal":
      return (
        <>
          <SettingsSection
            title="Journal et notifications"
            description="Le journal chiffré se consulte depuis l'onglet Journal de la fenêtre principale."
          >
            <Callout>Événements de protection, déverrouillage et sécurité. Les notifications système se règlent ci-dessous.</Callout>
          </SettingsSection>
          <SettingsPanel toast={toast} onChanged={nothing} section="general" />
        </>
      );
    case "about":
      return (
        <>
          <SettingsSection
            title="Quillmere"
            description={`Version ${version || "…"}. Protection locale par chiffrement (XChaCha20-Poly1305, Argon2id).`}
          >
            <Callout>Vos données restent sur cet appareil. Aucun compte cloud n'est requis pour le coffre.</Callout>
          </SettingsSection>
          <SettingsPanel toast={toast} onChanged={nothing} section="updates" />
        </>
      );
  }
}

function SecondVaultSection({
  sec,
  note,
  reloadNote,
  onCreateSecond,
}: {
  sec: SecurityState;
  note: number | null;
  reloadNote: () => Promise<void>;
  onCreateSecond: () => void;
}) {
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [password, setPassword] = useState("");
  const cancel = () => {
    setConfirmOpen(false);
    setPassword("");
  };
  const remove = async () => {
    const typed = password;
    await sec.runDialogAction(() => api.secondVaultDelete(typed), "Second coffre supprimé (s'il existait).");
    cancel();
    await reloadNote();
  };
  const forget = async () => {
    await sec.runDialogAction(() => api.secondVaultForget(), "Mention retirée de ce coffre.");
    await reloadNote();
  };
  return (
    <>
      <SettingsSection
        title="Second coffre indépendant"
        description="Exactement un second coffre est possible (deux coffres au total), chacun avec ses propres facteurs."
      >
        <MoreInfo>À l'écran de verrouillage, le mot de passe ou le PIN ouvre le bon coffre ; une fois l'un ouvert, rien ne révèle l'autre.</MoreInfo>
        <SettingsRow
          label="Activer le second coffre"
          helper={
            note !== null
              ? `Mémorisé le ${formatDate(note)}. Pour le remplacer, supprimez-le d'abord.`
              : "Par discrétion, ce coffre ne mémorise pas l'existence d'un second sauf à la création."
          }
          control={
            <ToggleSwitch
              checked={note !== null}
              disabled={sec.busy}
              aria-label="Activer le second coffre"
              onChange={(on) => {
                if (!on) setConfirmOpen(true);
                else if (note === null) onCreateSecond();
              }}
            />
          }
        />
        {note !== null ? (
          <div className="ss-section-foot">
            <button type="button" disabled={sec.busy} onClick={forget}>
              Ne plus mémoriser
            </button>
          </div>
        ) : null}
      </SettingsSection>
      <DangerZone description="Destruction définitive du second coffre et de tout son contenu.">
        <button type="button" className="danger" disabled={sec.busy} onClick={() => setConfirmOpen(true)}>
          Supprimer le second coffre…
        </button>
      </DangerZone>
      <ConfirmDialog
        open={confirmOpen}
        title="Supprimer le second coffre ?"
        confirmLabel="Supprimer définitivement"
        danger
        busy={sec.busy || password === ""}
        onConfirm={remove}
        onCancel={cancel}
      >
        <p>
          Le second coffre (s'il existe) et tout son contenu seront <strong>détruits définitivement</strong>.
        </p>
        <input
          type="password"
          placeholder="Mot de passe de ce coffre"
          aria-label="Mot de passe pour supprimer le second coffre"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </ConfirmDialog>
    </>
  );
}
