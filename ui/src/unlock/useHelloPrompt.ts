import { useEffect, useState } from "react";
import * as api from "../api";
import { errorText } from "../lib/text";
import type { UnlockMachine } from "./useUnlockMachine";

export const HELLO_UNAVAILABLE =
  "La vérification du compte est indisponible : utilisez « Mot de passe oublié ? » (clé de récupération).";

const hasAttention = () => document.visibilityState === "visible" && document.hasFocus();

/**
 * The account-password prompt starts by itself each time the hello view is
 * entered, once the step is known to be usable and the window has the
 * user's attention; focus and visibility changes try again while it waits.
 */
export function useHelloPrompt({ state, startHelloPrompt, dispatch }: UnlockMachine) {
  const [available, setAvailable] = useState<boolean | null>(null);
  const [attention, setAttention] = useState(hasAttention);

  const waiting = state.view === "hello" && state.hello === "waiting";
  useEffect(() => {
    if (!waiting) return;
    let live = true;
    let usable = false;
    const tryPrompt = () => {
      setAttention(hasAttention());
      if (live && usable && hasAttention()) void startHelloPrompt();
    };
    api.helloStatus().then(
      (h) => {
        if (!live) return;
        usable = h?.enabled === true && h?.availability === "available";
        setAvailable(usable);
        if (usable) tryPrompt();
        else dispatch({ type: "helloCancel", message: HELLO_UNAVAILABLE });
      },
      (e) => {
        if (!live) return;
        // Spinning for ever helps nobody: offer the cancelled panel's ways out.
        setAvailable(false);
        dispatch({ type: "helloCancel", message: errorText(e) });
      },
    );
    window.addEventListener("focus", tryPrompt);
    window.addEventListener("blur", tryPrompt);
    document.addEventListener("visibilitychange", tryPrompt);
    return () => {
      live = false;
      window.removeEventListener("focus", tryPrompt);
      window.removeEventListener("blur", tryPrompt);
      document.removeEventListener("visibilitychange", tryPrompt);
    };
  }, [waiting, startHelloPrompt, dispatch]);

  /** Whether the step can be used: null until the first answer. */
  return { available, attention };
}
