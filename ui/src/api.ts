// Every command of the core that the page calls, as one typed function each:
// screens call these and never spell a command name. Each name is recorded
// as its function is made, so a test can hold the list against the
// dispatcher's own table and a command renamed on one side fails the build.
import { getVersion, invoke } from "./bridge";
import type {
  AppSettings,
  Disguise,
  DisguisePreset,
  FeatureSettings,
  HelloStatus,
  ItemView,
  JournalPage,
  LockedApp,
  OpResult,
  StatusReport,
  TotpEnrolment,
  TotpStatus,
  UpdateCheck,
} from "./types";

type Args = Record<string, unknown>;

const names: string[] = [];

/** The names of every command this module calls, in the order made. */
export const commandNames: readonly string[] = names;

function command<P extends unknown[], T>(name: string, args: (...params: P) => Args = () => ({})) {
  names.push(name);
  return (...params: P): Promise<T> => invoke<T>(name, args(...params));
}

// Session and status
export const status = command<[], StatusReport>("status");
export const activity = command<[], unknown>("activity");
export const lock = command<[], unknown>("lock");
export const takePendingPaths = command<[], string[]>("take_pending_paths");

// Set-up and the second vault
export const setupBegin = command<[password: string, second: boolean], string>("setup_begin", (password, second) => ({
  password,
  second,
}));
export const setupConfirm = command<[recovery: string, pin: string | null, remember: boolean], unknown>(
  "setup_confirm",
  (recovery, pin, remember) => ({ recovery, pin, remember }),
);
export const setupCancel = command<[], unknown>("setup_cancel");
export const secondVaultStatus = command<[], number | null>("second_vault_status");
export const secondVaultForget = command<[], unknown>("second_vault_forget");
export const secondVaultDelete = command<[password: string], unknown>("second_vault_delete", (password) => ({ password }));

// Unlocking
export const unlock = command<[password: string], StatusReport>("unlock", (password) => ({ password }));
export const unlockPin = command<[pin: string], StatusReport>("unlock_pin", (pin) => ({ pin }));
export const unlockHello = command<[], StatusReport>("unlock_hello");
export const unlockTotp = command<[code: string], StatusReport>("unlock_totp", (code) => ({ code }));
export const recover = command<[recovery: string, newPassword: string], StatusReport>("recover", (recovery, newPassword) => ({
  recovery,
  newPassword,
}));
export const cancelTotp = command<[], StatusReport>("cancel_totp");
export const getAppearance = command<[], Disguise>("get_appearance");

// Recovery key
export const regenerateRecovery = command<[password: string], string>("regenerate_recovery", (password) => ({ password }));
export const exportRecoveryPdf = command<[], string | null>("export_recovery_pdf");
export const migrationKey = command<[], string | null>("migration_key");
export const recoveryDismiss = command<[], unknown>("recovery_dismiss");

// Items
export const listItems = command<[], ItemView[]>("list_items");
export const protect = command<[paths: string[]], OpResult[]>("protect", (paths) => ({ paths }));
export const migrateItems = command<[], OpResult[]>("migrate_items");
export const restoreItem = command<[id: string, dest: string | null], string>("restore_item", (id, dest) => ({ id, dest }));
export const openReadonly = command<[id: string], unknown>("open_readonly", (id) => ({ id }));
export const forgetItem = command<[id: string], unknown>("forget_item", (id) => ({ id }));
export const pickFolder = command<[], string | null>("pick_folder");
export const pickQmre = command<[], string[]>("pick_qmre");

// Journal
export const journalList = command<[], JournalPage>("journal_list");
export const journalClear = command<[password: string], unknown>("journal_clear", (password) => ({ password }));

// Settings
export const getSettings = command<[], AppSettings>("get_settings");
export const setSettings = command<[settings: AppSettings], AppSettings>("set_settings", (settings) => ({ settings }));
export const pinSet = command<[pin: string], unknown>("pin_set", (pin) => ({ pin }));
export const pinDisable = command<[], unknown>("pin_disable");
export const checkUpdate = command<[], UpdateCheck>("check_update");

// Features
export const getFeatures = command<[], FeatureSettings>("get_features");
export const setFeatures = command<[settings: FeatureSettings], FeatureSettings>("set_features", (settings) => ({ settings }));
export const listDisguisePresets = command<[], DisguisePreset[]>("list_disguise_presets");
export const pickWatchFolder = command<[], string | null>("pick_watch_folder");
export const pickLockedApp = command<[], LockedApp | null>("pick_locked_app");

// File-manager entry, presence step, TOTP
export const shellStatus = command<[], boolean>("shell_status");
export const shellRegister = command<[], unknown>("shell_register");
export const shellUnregister = command<[], unknown>("shell_unregister");
export const helloStatus = command<[], HelloStatus>("hello_status");
export const helloSet = command<[enabled: boolean, password: string], unknown>("hello_set", (enabled, password) => ({
  enabled,
  password,
}));
export const totpStatus = command<[], TotpStatus>("totp_status");
export const totpSetup = command<[], TotpEnrolment>("totp_setup");
export const totpSetupCancel = command<[], unknown>("totp_setup_cancel");
export const totpEnable = command<[code: string], string[]>("totp_enable", (code) => ({ code }));
export const totpDisable = command<[code: string, password: string], unknown>("totp_disable", (code, password) => ({
  code,
  password,
}));

/** The shell's own version query: not a command of the core. */
export const version = (): Promise<string> => getVersion();
