import { useEffect, useRef, useState } from "react";
import { useEvent } from "../lib/useEvent";
import { motionLevel, scaledDuration } from "../lib/motion";

export const PANIC_CURTAIN_MS = 200;

export function PanicCurtain() {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEvent("qm-panic", () => {
    const level = motionLevel();
    if (level === "off") return;
    // A second panic while shown neither extends nor restarts the curtain.
    if (timer.current !== null) return;
    setShown(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setShown(false);
    }, scaledDuration(PANIC_CURTAIN_MS, level));
  });

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  if (!shown) return null;
  return <div className="qm-panic-curtain" aria-hidden="true" data-testid="panic-curtain" />;
}
