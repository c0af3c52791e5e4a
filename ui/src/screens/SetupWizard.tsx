// Placeholder: the set-up wizard replaces this file (same export, same props).
export interface SetupWizardProps {
  /** Called once a vault has been created and opened; the root re-reads the status. */
  onDone: () => void;
}

export function SetupWizard(_props: SetupWizardProps) {
  return <div className="lockscreen" data-testid="setup-wizard" />;
}
