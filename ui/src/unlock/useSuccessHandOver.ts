import { useEffect, useRef, type RefObject } from "react";
import { animate } from "motion/react";
import { scaledDuration, type MotionLevel } from "../lib/motion";
import { motionFactor } from "./MotionFactor";

const SUCCESS_HOLD_MS = 1000;
const SUCCESS_FADE_MS = 500;

/** Once unlocked: hold the success view, fade the whole layer out, then hand back to the frame. */
export function useSuccessHandOver(success: boolean, level: MotionLevel, layer: RefObject<HTMLElement | null>, onDone: () => void) {
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;
  const factor = motionFactor(level);

  useEffect(() => {
    if (!success) return;
    let live = true;
    const finish = () => {
      if (live) onDoneRef.current();
    };
    if (factor === 0) {
      finish();
      return;
    }
    const t = setTimeout(() => {
      const el = layer.current;
      if (!live) return;
      if (!el) return finish();
      const dur = scaledDuration(SUCCESS_FADE_MS, level) / 1000;
      try {
        animate(el, { opacity: 0, scale: 1.04, filter: "blur(8px)" }, { duration: dur, ease: [0.4, 0, 0.2, 1] }).then(finish, finish);
      } catch {
        finish();
      }
    }, scaledDuration(SUCCESS_HOLD_MS, level));
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [success, factor, level, layer]);
}
