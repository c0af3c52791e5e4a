import type { CSSProperties, ReactNode } from "react";
import { AnimatePresence, motion } from "motion/react";
import { useMotionFactor } from "./MotionFactor";

export function BusyButton({
  busy,
  disabled,
  describedBy,
  onClick,
  children,
}: {
  busy?: boolean;
  disabled?: boolean;
  /** Id of the text that says why the button is disabled. */
  describedBy?: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="primary btn-busy"
      disabled={busy || disabled}
      aria-busy={busy ? true : undefined}
      aria-describedby={describedBy}
      onClick={onClick}
    >
      <span className={busy ? "btn-label hidden" : "btn-label"}>{children}</span>
      {busy ? <span className="btn-spinner" role="status" aria-label="Vérification" /> : null}
    </button>
  );
}

export function PinCells({ count, busy, error }: { count: number; busy: boolean; error: boolean }) {
  const factor = useMotionFactor();
  const shown = busy ? 6 : count;
  const cls = ["pin-cells", error ? "shake-red" : "", shown === 0 ? "wave" : ""].filter(Boolean).join(" ");
  return (
    <div className={cls} aria-hidden="true">
      {Array.from({ length: 6 }, (_, i) => {
        const filled = i < shown;
        const cell = ["pin-cell", filled ? "filled" : "", i === shown ? "current" : ""].filter(Boolean).join(" ");
        return (
          <div key={i} className={cell}>
            {factor === 0 ? (
              filled ? <span className="pin-dot" /> : null
            ) : (
              <AnimatePresence>
                {filled ? (
                  <motion.span
                    key="dot"
                    className="pin-dot"
                    initial={{ scale: 0 }}
                    animate={{ scale: 1 }}
                    exit={{ scale: 0 }}
                    transition={{ type: "spring", stiffness: 500, damping: 24 }}
                  />
                ) : null}
              </AnimatePresence>
            )}
          </div>
        );
      })}
    </div>
  );
}

export function HelloDome() {
  return (
    <div className="hello-dome hd-scan" role="status" aria-label="Vérification du compte en attente">
      <span className="hd-sweep" />
      <span className="hd-scanwave" aria-hidden="true" />
      <span className="hd-glass" />
      <span className="hd-core">◐</span>
    </div>
  );
}

type Vars = CSSProperties & Record<`--${string}`, string>;

export function successParticles(): Vars[] {
  return Array.from({ length: 12 }, (_, n) => ({
    "--a": `${n * 30 + (n % 2 === 1 ? 11 : 0)}deg`,
    "--d": `${54 + (n % 3) * 14}px`,
  }));
}

export function SuccessBurst() {
  return (
    <div className="success-burst" role="status">
      <div className="sb-stage">
        <div className="sb-spiral" aria-hidden="true" />
        {successParticles().map((style, n) => (
          <span key={n} className="sb-p" style={style} />
        ))}
        <div className="sb-circle">
          <svg className="sb-check" viewBox="0 0 40 40" width="34" height="34" aria-hidden="true">
            <path d="M11 21 l6 6 l13 -14" />
          </svg>
        </div>
      </div>
      <div className="sb-text">Accès autorisé</div>
    </div>
  );
}

export function StepDots({ labels, index }: { labels: string[]; index: number }) {
  if (labels.length < 2) return null;
  return (
    <div className="steps" role="group" aria-label={`Étape ${index + 1} sur ${labels.length}`}>
      <div className="steps-dots">
        {labels.map((label, i) => (
          <span
            key={i}
            title={label}
            className={`step-dot fillable${i < index ? " done" : i === index ? " current" : ""}`}
          />
        ))}
      </div>
      <div className="steps-text">
        Étape {index + 1}/{labels.length} · {labels[index] ?? ""}
      </div>
    </div>
  );
}
