import { useEffect, type CSSProperties } from "react";
import { motionLevel, scaledDuration } from "../lib/motion";
import { PRODUCT_INITIAL } from "../lib/brand";

export const CONFETTI_MS = 1600;

type StyleVars = CSSProperties & Record<`--${string}`, string | number>;

export function confettiParticles(count: number): StyleVars[] {
  return Array.from({ length: count }, (_, i) => ({
    "--x": `${(i * 37) % 100}%`,
    "--d": `${200 + (i % 8) * 90}ms`,
    "--h": (i * 47) % 360,
    "--r": (i % 5) - 2,
  }));
}

export function ConfettiBurst({ active, onDone }: { active: boolean; onDone: () => void }) {
  const level = motionLevel();
  useEffect(() => {
    if (!active) return;
    const lvl = motionLevel();
    if (lvl === "off") {
      onDone();
      return;
    }
    const t = setTimeout(onDone, scaledDuration(CONFETTI_MS, lvl));
    return () => clearTimeout(t);
  }, [active, onDone]);

  if (!active || level === "off") return null;
  const parts = confettiParticles(level === "reduced" ? 12 : 36);
  return (
    <div className="qm-confetti" aria-hidden="true">
      {parts.map((style, i) => (
        <span key={i} className="qm-confetti-p" style={style} />
      ))}
    </div>
  );
}

export function protectParticles(count: number): StyleVars[] {
  return Array.from({ length: count }, (_, i) => ({
    "--a": `${(i * 360) / count}deg`,
    "--delay": `${i * 40}ms`,
  }));
}

export function ProtectEffect({ active }: { active: boolean }) {
  if (!active) return null;
  const level = motionLevel();
  if (level === "off") return null;
  const parts = protectParticles(level === "reduced" ? 6 : 14);
  return (
    <div className="qm-protect-fx" aria-hidden="true">
      <div className="qm-protect-vault">{PRODUCT_INITIAL}</div>
      {parts.map((style, i) => (
        <span key={i} className="qm-protect-p" style={style} />
      ))}
    </div>
  );
}
