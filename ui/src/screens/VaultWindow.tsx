// Placeholder: the vault window replaces this file (same export, same props).
export interface VaultWindowProps {
  autolockMinutes: number;
  /** Called after the window asked the core to lock; the root re-reads the status. */
  onLock: () => void;
}

export function VaultWindow(_props: VaultWindowProps) {
  return <div className="app" data-testid="vault-window" />;
}
