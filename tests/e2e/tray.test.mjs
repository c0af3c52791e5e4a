// The tray and the window's close in the real program: a hidden start, the
// tray menu's entries (through the menu items themselves) and the close
// button's lock.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { post, saveScreenshot, setUpVault, startApp } from "./harness.mjs";

const PASSWORD = "Grenier-Lumière-47!";

describe("tray and window close", () => {
  let app;
  let driver;
  const visible = async () => (await post(driver, { type: "e2e-window" })).value.visible;
  const invoke = (cmd, args = {}) => post(driver, { type: "invoke", cmd, args });

  before(async () => {
    app = await startApp({}, { args: ["--minimized"] });
    driver = app.driver;
    await driver.wait(async () => (await invoke("status")).ok, 20000, "the page never answered");
    await driver.executeScript(`
      window.__qmEvents = [];
      const dispatch = window.__qmDispatch;
      window.__qmDispatch = (event, payload) => { window.__qmEvents.push(event); dispatch?.(event, payload); };`);
  });

  after(async () => {
    // A hidden view cannot be pictured: show it first.
    if (driver) {
      await post(driver, { type: "e2e-tray", id: "open" }).catch(() => {});
      await driver.wait(visible, 5000).catch(() => {});
      await saveScreenshot(driver, "tray-final.png").catch(() => {});
    }
    await app?.stop();
  });

  test("a hidden start shows no window until the tray opens it", async () => {
    assert.equal(await visible(), false);
    assert.deepEqual(await post(driver, { type: "e2e-tray", id: "open" }), { ok: true, value: null });
    await driver.wait(visible, 10000, "the tray's « Ouvrir Quillmere » did not show the window");
  });

  test("« Paramètres » shows the hidden window and tells the page", async () => {
    // With the default settings the close button only hides the window.
    await post(driver, { type: "e2e-close" });
    await driver.wait(async () => !(await visible()), 10000, "closing did not hide the window");
    assert.deepEqual(await post(driver, { type: "e2e-tray", id: "settings" }), { ok: true, value: null });
    await driver.wait(visible, 10000, "« Paramètres » did not show the window");
    await driver.wait(
      async () => driver.executeScript("return window.__qmEvents.includes('qm-open-settings')"),
      10000,
      '"qm-open-settings" never reached the page',
    );
  });

  test("closing the window with lock on close locks the vault", async () => {
    await setUpVault(invoke, PASSWORD);
    assert.equal((await invoke("status")).value.unlocked, true);
    const settings = await invoke("get_settings");
    assert.equal(settings.value.lockOnClose, true);
    assert.equal(settings.value.closeToTray, true);

    await driver.executeScript("window.__qmEvents = [];");
    await post(driver, { type: "e2e-close" });
    await driver.wait(async () => !(await visible()), 10000, "closing did not hide the window");
    await driver.wait(async () => (await invoke("status")).value.unlocked === false, 10000, "still unlocked");
    await driver.wait(
      async () => driver.executeScript("return window.__qmEvents.includes('qm-locked')"),
      10000,
      '"qm-locked" never reached the page',
    );
  });
});
