// The records that cross the bridge, as the core writes them.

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

/** One entry of `list_items`. */
export interface ItemView {
  id: string;
  name: string;
  kind: string;
  size: number;
  fileCount: number;
  protectedAt: number;
  location: string;
  locationExists: boolean;
  stored: boolean;
  pendingImport: boolean;
  legacyExists: boolean;
  qmrePath: string;
}

/** One answer of a batch command (`protect`, `migrate_items`). */
export interface OpResult {
  path: string;
  ok: boolean;
  message: string;
}

/** Payload of "qm-progress". */
export interface ProgressPayload {
  path: string;
  phase: string;
  done: number;
  total: number;
}

/** One entry of `journal_list`. */
export interface JournalEntry {
  ts: number;
  kind: string;
  detail: string;
  method: string;
}

export interface JournalPage {
  entries: JournalEntry[];
  unreadable: number;
}

export interface AppSettings {
  pinWindowHours: number;
  autolockMinutes: number;
  lockOnClose: boolean;
  closeToTray: boolean;
  autostart: boolean;
  notifyFailures: boolean;
  updateEndpoint: string;
}

/** Answer of `check_update`. */
export interface UpdateCheck {
  error?: string | null;
  available?: boolean;
  version?: string;
  current?: string;
}

export interface LockedApp {
  path: string;
  hash: string;
  name: string;
}

export interface Disguise {
  enabled: boolean;
  preset: string;
  hideTaskbar: boolean;
  neutralContextMenu: boolean;
}

export interface FeatureSettings {
  watchedFolders: string[];
  lockedApps: LockedApp[];
  panicHotkey: string;
  panicOnSessionLock: boolean;
  intruderPhotoEnabled: boolean;
  intruderPhotoAfter: number;
  intruderPhotoLegalOk: boolean;
  disguise: Disguise;
}

export interface DisguisePreset {
  id: string;
  label: string;
}

export type HelloAvailability = "available" | "not_configured" | "unavailable";

export interface HelloStatus {
  availability: HelloAvailability;
  enabled: boolean;
}

export interface TotpStatus {
  enabled: boolean;
  backupLeft: number;
}

export interface TotpEnrolment {
  secret: string;
  uri: string;
  qrSvg: string;
}
