// Stand-in for the settings dialog, which lives in its own module once
// written; the vault window only knows this entry point.
// The dialog already holds its second-vault switch, the way to the wizard.
import { useEffect, useState } from "react";
import { invoke } from "../bridge";
import { SettingsRow, SettingsSection, ToggleSwitch } from "../components/settings";
import { formatDate } from "../lib/format";
import type { ToastFn } from "./VaultModel";

export interface SettingsDialogProps {
  toast: ToastFn;
  onClose: () => void;
  onCreateSecond: () => void;
}

export function SettingsDialog({ onClose, onCreateSecond }: SettingsDialogProps) {
  const [note, setNote] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    invoke<number | null>("second_vault_status", {}).then(
      (n) => live && setNote(typeof n === "number" ? n : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="overlay" data-testid="settings-dialog">
      <div className="settings-dialog">
        <div className="settings-head">
          <h1>Paramètres</h1>
          <button type="button" className="ss-icon-btn" aria-label="Fermer" title="Fermer" onClick={onClose}>
            ×
          </button>
        </div>
        <SettingsSection
          title="Second coffre indépendant"
          description="Exactement un second coffre est possible (deux coffres au total), chacun avec ses propres facteurs."
        >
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
                aria-label="Activer le second coffre"
                onChange={(on) => {
                  if (on && note === null) onCreateSecond();
                }}
              />
            }
          />
        </SettingsSection>
      </div>
    </div>
  );
}
