import { useCallback, useEffect, useRef, useState } from "react";
import * as api from "./api";
import { useEvent } from "./lib/useEvent";
import type { StatusReport } from "./types";
import { PanicCurtain } from "./components/PanicCurtain";
import { SetupWizard } from "./screens/SetupWizard";
import { UnlockScreen } from "./screens/UnlockScreen";
import { VaultWindow } from "./screens/VaultWindow";

export function AppRoot() {
  const [status, setStatus] = useState<StatusReport | null>(null);
  const alive = useRef(true);

  // Reads are neither queued nor cancelled: the last answer to arrive wins.
  const readStatus = useCallback(() => {
    api.status()
      .then((s) => {
        if (alive.current) setStatus(s);
      })
      .catch(() => {});
  }, []);

  useEffect(() => {
    alive.current = true;
    readStatus();
    return () => {
      alive.current = false;
    };
  }, [readStatus]);

  useEvent("qm-locked", readStatus);

  let screen;
  if (status === null) {
    screen = <div className="lockscreen" aria-busy="true" />;
  } else if (!status.initialized) {
    screen = <SetupWizard onDone={readStatus} />;
  } else if (!status.unlocked) {
    screen = <UnlockHolder status={status} onDone={readStatus} />;
  } else {
    screen = <VaultWindow autolockMinutes={status.autolockMinutes} onLock={readStatus} />;
  }

  return (
    <>
      <PanicCurtain />
      {screen}
    </>
  );
}

/** Keeps the report of its first showing: later reads do not reset the unlock screen. */
function UnlockHolder({ status, onDone }: { status: StatusReport; onDone: () => void }) {
  const [first] = useState(status);
  return <UnlockScreen status={first} onDone={onDone} />;
}
