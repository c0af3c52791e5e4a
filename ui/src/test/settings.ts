/** A settings record as the core answers it for a fresh vault. */
export const appSettings = {
  pinWindowHours: 24,
  autolockMinutes: 15,
  lockOnClose: false,
  closeToTray: true,
  autostart: false,
  notifyFailures: true,
  updateEndpoint: "",
};

/** Feature settings as the core answers them, with the disguise on so that its list is enabled. */
export const featureSettings = {
  watchedFolders: [] as string[],
  lockedApps: [] as { path: string; name: string; hash: string }[],
  panicHotkey: "Ctrl+Alt+L",
  panicOnSessionLock: true,
  intruderPhotoEnabled: false,
  intruderPhotoAfter: 3,
  intruderPhotoLegalOk: false,
  disguise: { enabled: true, preset: "calculator", hideTaskbar: false, neutralContextMenu: false },
};
