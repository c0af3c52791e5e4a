export type UnlockStep = "knowledge" | "hello" | "totp";

/** The core's answer to `status` and to every unlock command. */
export interface StatusReport {
  initialized: boolean;
  unlocked: boolean;
  autolockMinutes: number;
  step: UnlockStep;
  helloPending: boolean;
  totpPending: boolean;
  steps: UnlockStep[];
  stepIndex: number;
  pinAvailable: boolean;
  pinEnabled: boolean;
  pinExpiresAt: number;
  legacy: boolean;
  lockedUntil: number;
  now: number;
  [key: string]: unknown;
}
