import type { StatusReport } from "../types";

export interface UnlockScreenProps {
  status: StatusReport;
  onDone: () => void;
}

export function UnlockScreen(_props: UnlockScreenProps) {
  return <div className="lockscreen" data-testid="unlock-screen" />;
}
