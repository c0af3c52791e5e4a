import type { StatusReport } from "../types";

/** A locked, initialised vault with the knowledge step only. */
export function statusReport(over: Partial<StatusReport> = {}): StatusReport {
  return {
    initialized: true,
    unlocked: false,
    autolockMinutes: 15,
    step: "knowledge",
    helloPending: false,
    totpPending: false,
    steps: ["knowledge"],
    stepIndex: 0,
    pinAvailable: false,
    pinEnabled: false,
    pinExpiresAt: 0,
    legacy: false,
    lockedUntil: 0,
    now: 1_800_000_000,
    ...over,
  };
}
