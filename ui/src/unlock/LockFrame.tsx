// The frame of the lock screen around the step shown: the card, the head,
// the slot whose panels slide from one step to the next, and the error line.
import type { ReactNode } from "react";
import { AnimatePresence, motion } from "motion/react";
import { lockoutText } from "./state";
import { EXPO_OUT } from "./MotionFactor";

/** The card, which rises in once; at motion level off it simply shows. */
export function LockCard({ factor, success, children }: { factor: number; success: boolean; children: ReactNode }) {
  const className = success ? "lockbox is-ok" : "lockbox";
  if (factor === 0) {
    return (
      <div className={className}>
        <div className="lock-inner">{children}</div>
      </div>
    );
  }
  return (
    <motion.div
      className={className}
      initial={{ opacity: 0, y: 12, scale: 0.98 }}
      animate={{ opacity: 1, y: 0, scale: 1 }}
      transition={{ duration: 0.35 * factor, ease: EXPO_OUT }}
    >
      <div className="lock-inner">{children}</div>
    </motion.div>
  );
}

export function LockHead({ letter, title }: { letter: string; title: string | null }) {
  return (
    <div className="lock-head">
      <div className="lock-logo">
        <div className="logo">{letter}</div>
      </div>
      <div className="lock-title">{title ? <h2>{title}</h2> : null}</div>
    </div>
  );
}

/** A new `panelKey` slides the shown panel out to the left and the next one in from the right. */
export function PanelSlot({ factor, panelKey, children }: { factor: number; panelKey: string; children: ReactNode }) {
  if (factor === 0) {
    return (
      <div className="lock-panel" key={panelKey}>
        {children}
      </div>
    );
  }
  return (
    <AnimatePresence mode="wait" initial={false}>
      <motion.div
        className="lock-panel"
        key={panelKey}
        initial={{ opacity: 0, x: 18 }}
        animate={{ opacity: 1, x: 0 }}
        exit={{ opacity: 0, x: -18 }}
        transition={{ duration: 0.22 * factor, ease: EXPO_OUT }}
      >
        {children}
      </motion.div>
    </AnimatePresence>
  );
}

/** The lock-out countdown in place of any error; a new error line at each failure replays its entrance. */
export function ErrorLine({ seconds, error, errorKey }: { seconds: number; error: string | null; errorKey: number }) {
  return (
    <div className="lock-err" aria-live="polite">
      {seconds > 0 ? (
        <div className="error">{lockoutText(seconds)}</div>
      ) : error ? (
        <div className="error" key={errorKey}>
          {error}
        </div>
      ) : null}
    </div>
  );
}
