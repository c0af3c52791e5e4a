export type MotionLevel = "off" | "reduced" | "full";

export function motionLevel(): MotionLevel {
  const attr = document.documentElement.getAttribute("data-motion");
  if (attr === "off") return "off";
  if (attr === "reduced" || prefersReducedMotion()) return "reduced";
  return "full";
}

function prefersReducedMotion(): boolean {
  try {
    return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}

/** Every animation timer of the page goes through this. */
export function scaledDuration(ms: number, level: MotionLevel = motionLevel()): number {
  if (level === "off") return 0;
  if (level === "reduced") return Math.round(ms * 0.35);
  return ms;
}
