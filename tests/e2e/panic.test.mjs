// The panic hotkey in the real window: a key press on the X server (the
// vault's own combination, set from the page) shows the black curtain, then
// the lock screen, and hides the window.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { invoke, located, post, saveScreenshot, startApp } from "./harness.mjs";

const PASSWORD = "Cerf-Volant-Ambre-58!";

let app;
after(async () => {
  await app?.stop();
});

// The curtain stays up for 200 ms at most: the page notes when it and the
// lock screen first appear, rather than the test polling for them.
const WATCH = `
  window.__panicSeen = {};
  const note = () => {
    const seen = window.__panicSeen;
    if (seen.curtain === undefined && document.querySelector('[data-testid="panic-curtain"]')) seen.curtain = performance.now();
    if (seen.lock === undefined && document.querySelector(".lockscreen")) seen.lock = performance.now();
  };
  new MutationObserver(note).observe(document.body, { childList: true, subtree: true });`;

test("the vault's panic hotkey shows the curtain, then the lock screen, and hides the window", async () => {
  app = await startApp();
  const { driver, env } = app;
  await driver.wait(located(By.css('[data-testid="setup-wizard"]')), 20000);
  const recoveryKey = await invoke(driver, "setup_begin", { password: PASSWORD });
  assert.equal(await invoke(driver, "setup_confirm", { recovery: recoveryKey }), null);
  // Opened from the lock screen, so that the page shows the vault window.
  await invoke(driver, "lock");
  const field = await driver.wait(
    located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')),
    20000,
  );
  await field.sendKeys(PASSWORD, Key.ENTER);
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 60000);
  const stored = await invoke(driver, "set_features", { settings: { panicHotkey: "Ctrl+Alt+J" } });
  assert.equal(stored.panicHotkey, "Ctrl+Alt+J");
  await driver.executeScript(WATCH);

  // The hotkey thread takes a new combination within its 50 ms round; a press
  // before that reaches nobody and is made again.
  const seen = () => driver.executeScript("return window.__panicSeen");
  for (let press = 0; press < 5 && (await seen()).curtain === undefined; press++) {
    execFileSync("xdotool", ["key", "ctrl+alt+j"], { env });
    await driver.wait(async () => (await seen()).curtain !== undefined, 3000).catch(() => {});
  }
  await driver.wait(located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')), 20000);
  const { curtain, lock } = await seen();
  assert.notEqual(curtain, undefined, "no panic curtain");
  assert.ok(curtain <= lock, `the lock screen (${lock}) came before the curtain (${curtain})`);
  const status = await invoke(driver, "status");
  assert.equal(status.unlocked, false);

  const visible = async () => (await post(driver, { type: "e2e-window" })).value.visible;
  await driver.wait(async () => !(await visible()), 10000, "the panic did not hide the window");
  // Shown again from the tray, the window holds the lock screen.
  await post(driver, { type: "e2e-tray", id: "open" });
  await driver.wait(visible, 10000);
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  await saveScreenshot(driver, "panic-locked.png");
});
