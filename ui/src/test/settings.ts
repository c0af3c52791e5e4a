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
