import { createContext, useContext } from "react";
import type { MotionLevel } from "../lib/motion";

/** 1, 0.35 or 0: how much of each animation of the lock screen plays. */
export const MotionFactorContext = createContext(1);
export const useMotionFactor = () => useContext(MotionFactorContext);

export function motionFactor(level: MotionLevel): number {
  return level === "off" ? 0 : level === "reduced" ? 0.35 : 1;
}

export const EXPO_OUT = [0.22, 1, 0.36, 1] as const;
