import { useEffect, useState } from "react";
import * as api from "../api";
import type { Disguise } from "../types";
import { presetFor, type DisguisePreset } from "./DisguiseCover";

/**
 * The disguise, read once when the lock screen is built. Until the answer
 * arrives the screen shows its normal content; a refusal or a disguise that
 * is off leaves it uncovered.
 */
export function useAppearance() {
  const [appearance, setAppearance] = useState<Partial<Disguise> | null>(null);
  const [revealed, setRevealed] = useState(false);

  useEffect(() => {
    let live = true;
    api
      .getAppearance()
      .then((a) => {
        if (!live) return;
        setAppearance(a);
        if (!a?.enabled) setRevealed(true);
      })
      .catch(() => live && setRevealed(true));
    return () => {
      live = false;
    };
  }, []);

  const enabled = appearance?.enabled === true;
  const preset: DisguisePreset | undefined = appearance?.enabled ? presetFor(appearance.preset ?? "") : undefined;
  return {
    /** The preset's id as the core gave it, for the cover. */
    presetId: appearance?.preset ?? "",
    /** Letter and title of the head while the disguise is on; none for an unknown preset. */
    preset,
    covered: enabled && !revealed,
    reveal: () => setRevealed(true),
  };
}
