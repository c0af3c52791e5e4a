import { ConfettiBurst, ProtectEffect } from "../components/effects";
import { ItemsPane, MigrationKeyNotice, RestoreBox, ToastList, TopBar } from "../vault/parts";
import { useVaultWindow } from "../vault/useVaultWindow";
import { JournalView } from "./JournalView";
import { SettingsDialog } from "./settings/SettingsDialog";
import { SetupWizard } from "./SetupWizard";

export interface VaultWindowProps {
  /** Auto-lock minutes of the last status report; 0 means never. */
  autolockMinutes: number;
  /** Called after the window asked the core to lock; the root re-reads the status. */
  onLock: () => void;
}

export function VaultWindow({ autolockMinutes, onLock }: VaultWindowProps) {
  const w = useVaultWindow(autolockMinutes, onLock);
  const { state, dispatch, toast } = w;
  const candidate = state.restoreCandidate;
  return (
    <div className="app" data-testid="vault-window">
      <ConfettiBurst active={state.confettiActive} onDone={w.clearConfetti} />
      <ProtectEffect active={state.protectFxRun !== 0} />

      <TopBar
        tab={state.activeTab}
        onTab={(tab) => dispatch({ type: "showTab", tab })}
        onSettings={() => dispatch({ type: "settings", open: true })}
        onLock={w.lockNow}
      />
      {state.activeTab === "journal" && <JournalView toast={toast} />}
      <ItemsPane w={w} />

      {candidate && (
        <RestoreBox
          item={candidate}
          onCancel={() => dispatch({ type: "askRestore", item: null })}
          onRestore={() => w.restore(candidate)}
        />
      )}
      {state.migrationKey && <MigrationKeyNotice recoveryKey={state.migrationKey} toast={toast} onKept={w.dismissMigration} />}
      {state.settingsOpen && !state.secondVaultOpen && (
        <SettingsDialog
          toast={toast}
          onClose={() => dispatch({ type: "settings", open: false })}
          onCreateSecond={() => dispatch({ type: "secondVault", open: true })}
        />
      )}
      {state.secondVaultOpen && <SetupWizard second onCancel={w.cancelSecondVault} onDone={w.secondVaultDone} />}

      <ToastList toasts={w.toasts} onDismiss={w.dismissToast} />
    </div>
  );
}
