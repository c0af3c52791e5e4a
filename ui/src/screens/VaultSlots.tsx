// Stand-ins for the journal view and the settings dialog, which live in their
// own modules once written; the vault window only knows these entry points.
import type { ToastFn } from "./VaultModel";

export interface JournalViewProps {
  toast: ToastFn;
}

export function JournalView(_props: JournalViewProps) {
  return <div className="content" data-testid="journal-view" />;
}

export interface SettingsDialogProps {
  toast: ToastFn;
  onClose: () => void;
  onCreateSecond: () => void;
}

export function SettingsDialog({ onClose }: SettingsDialogProps) {
  return (
    <div className="overlay" data-testid="settings-dialog">
      <div className="settings-dialog">
        <div className="settings-head">
          <h1>Paramètres</h1>
          <button type="button" className="ss-icon-btn" aria-label="Fermer" title="Fermer" onClick={onClose}>
            ×
          </button>
        </div>
      </div>
    </div>
  );
}
