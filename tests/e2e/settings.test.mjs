// The settings dialog in the real window against the real core: the auto-lock
// delay survives a restart, a PIN is set, and a new recovery key stays on
// screen against Escape and Tab until it is declared kept.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { button, invoke, located, saveScreenshot, startApp } from "./harness.mjs";

const PASSWORD = "Grenier-Lumière-47!";
const PIN = "739164";

const toast = (text) => By.xpath(`//div[contains(@class,'toast')][normalize-space(.)=${JSON.stringify(text)}]`);

// Asked in the page: a WebDriver handle to a node being removed goes stale mid-query.
const gone = (driver, selector) => () => driver.executeScript("return !document.querySelector(arguments[0])", selector);

async function settled(driver) {
  await driver.wait(
    () => driver.executeScript(`return document.getAnimations().every((a) => a.playState !== "running")`),
    20000,
    "the page did not settle",
  );
}

async function unlockWithPassword(driver) {
  const field = await driver.wait(located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')), 20000);
  await driver.wait(until.elementIsEnabled(field), 10000);
  await field.sendKeys(PASSWORD, Key.ENTER);
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 60000);
  await driver.wait(gone(driver, ".lockscreen"), 20000);
  await settled(driver);
}

async function openTab(driver, id) {
  await driver.findElement(By.css(`#tab-${id}`)).click();
  // Each panel reads its data when shown: wait for its spinners to go.
  await driver.wait(gone(driver, ".settings-panel .spinner"), 10000);
  await settled(driver);
}

// Outside the harness's own home, so that a second start finds the same vault.
const data = mkdtempSync(path.join(tmpdir(), "qm-e2e-settings-"));
const dataEnv = { APPDATA: path.join(data, "appdata"), LOCALAPPDATA: path.join(data, "localappdata") };
let app;
after(async () => {
  if (app) await saveScreenshot(app.driver, "settings-final.png").catch(() => {});
  await app?.stop();
  rmSync(data, { recursive: true, force: true });
});

test("settings: auto-lock kept over a restart, a PIN set, a new recovery key that Escape cannot dismiss", async () => {
  app = await startApp(dataEnv);
  let { driver } = app;
  await driver.wait(located(By.css('[data-testid="setup-wizard"]')), 20000);
  const oldKey = await invoke(driver, "setup_begin", { password: PASSWORD });
  assert.equal(await invoke(driver, "setup_confirm", { recovery: oldKey }), null);
  await invoke(driver, "lock");
  await unlockWithPassword(driver);

  const opener = await driver.findElement(button("Paramètres"));
  await opener.click();
  const dialog = await driver.wait(located(By.css('[data-testid="settings-dialog"] [role="dialog"]')), 5000);
  await driver.wait(gone(driver, ".settings-panel .spinner"), 10000);
  await settled(driver);

  // Every tab, as the user sees it.
  for (const id of ["general", "security", "protection", "privacy", "journal", "about"]) {
    await openTab(driver, id);
    await saveScreenshot(driver, `settings-${id}.png`);
  }

  // --- auto-lock ---------------------------------------------------------
  await openTab(driver, "security");
  await dialog.findElement(By.css('#autolock option[value="5"]')).click();
  await driver.wait(located(toast("Réglage enregistré.")), 10000);
  assert.equal((await invoke(driver, "get_settings")).autolockMinutes, 5);

  // --- PIN ---------------------------------------------------------------
  await dialog.findElement(button("Définir un PIN")).click();
  const pinField = await dialog.findElement(By.css('input[aria-label="Nouveau PIN (6 chiffres)"]'));
  await pinField.sendKeys(`${PIN}abc`);
  assert.equal(await pinField.getAttribute("value"), PIN);
  await dialog.findElement(By.css('input[aria-label="Confirmer"]')).sendKeys(PIN, Key.ENTER);
  await driver.wait(located(toast("Code PIN enregistré.")), 20000);
  await driver.wait(located(By.xpath("//*[starts-with(normalize-space(.),\"Valable jusqu'au \")]")), 10000);
  assert.equal((await invoke(driver, "status")).pinEnabled, true);
  await saveScreenshot(driver, "settings-security-pin.png");

  // --- new recovery key --------------------------------------------------
  await dialog.findElement(button("Générer une nouvelle clé…")).click();
  const pwd = await driver.wait(located(By.css('.card input[placeholder="Mot de passe maître"]')), 5000);
  await pwd.sendKeys(PASSWORD, Key.ENTER);
  const keyBox = await driver.wait(located(By.css(".card .key")), 60000);
  const newKey = (await keyBox.getAttribute("textContent")).trim();
  assert.match(newKey, /^[0-9A-Z]{4}(-[0-9A-Z]{4}){7}$/);
  assert.notEqual(newKey, oldKey);

  // Escape, Tab and Shift+Tab, and the arrows of the tab strip, all leave it there.
  const keys = [Key.ESCAPE, Key.TAB, Key.TAB, Key.TAB, Key.TAB, Key.chord(Key.SHIFT, Key.TAB), Key.ARROW_RIGHT, Key.ESCAPE];
  for (const k of keys) await driver.switchTo().activeElement().sendKeys(k);
  await settled(driver);
  assert.equal(await keyBox.isDisplayed(), true);
  assert.equal(
    await driver.executeScript(`return document.querySelector(".card .key").closest("[role=dialog]").contains(document.activeElement)`),
    true,
    "the focus left the new key's box",
  );
  assert.equal(await driver.findElement(By.css("#tab-security")).getAttribute("aria-selected"), "true");
  await saveScreenshot(driver, "settings-recovery-key.png");
  await driver.findElement(button("J'ai conservé ma clé")).click();
  await driver.wait(gone(driver, ".card .key"), 5000);

  // --- arrows in a field stay in the field -------------------------------
  await openTab(driver, "about");
  const address = await dialog.findElement(By.css('input[aria-label="URL de mise à jour"]'));
  await address.click();
  await address.sendKeys("https://exemple.fr", Key.ARROW_LEFT, Key.ARROW_LEFT);
  assert.equal(await driver.executeScript("return document.activeElement.selectionStart"), "https://exemple.fr".length - 2);
  await address.sendKeys(Key.ARROW_UP, Key.ARROW_DOWN);
  assert.equal(await address.getAttribute("value"), "https://exemple.fr");
  assert.equal(await driver.findElement(By.css("#tab-about")).getAttribute("aria-selected"), "true");
  // From the tab strip they walk the tabs.
  await driver.findElement(By.css("#tab-about")).click();
  await driver.switchTo().activeElement().sendKeys(Key.ARROW_UP);
  await driver.wait(async () => (await driver.executeScript("return document.activeElement.id")) === "tab-journal", 5000).catch(() => {});
  assert.equal(await driver.findElement(By.css("#tab-journal")).getAttribute("aria-selected"), "true");
  assert.equal(await driver.executeScript("return document.activeElement.id"), "tab-journal");

  // --- Enter confirms the second vault's deletion -------------------------
  await openTab(driver, "privacy");
  await dialog.findElement(button("Supprimer le second coffre…")).click();
  const confirmPassword = await driver.wait(
    located(By.css('input[aria-label="Mot de passe pour supprimer le second coffre"]')),
    5000,
  );
  await confirmPassword.sendKeys(Key.ENTER);
  assert.equal((await driver.findElements(By.css(".ss-modal"))).length, 1, "Enter with no password sends nothing");
  await confirmPassword.sendKeys(PASSWORD, Key.ENTER);
  await driver.wait(located(toast("Second coffre supprimé (s'il existait).")), 60000);
  await driver.wait(gone(driver, ".ss-modal"), 5000);

  // Now Escape closes the dialog and the focus goes back to its opener.
  await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  await driver.wait(gone(driver, '[data-testid="settings-dialog"]'), 5000);
  const focusedText = () => driver.executeScript(`return document.activeElement.textContent.trim()`);
  await driver.wait(async () => (await focusedText()) === "Paramètres", 5000).catch(() => {});
  assert.equal(await focusedText(), "Paramètres");

  // --- a second start reads the stored record -----------------------------
  await app.stop();
  app = await startApp(dataEnv);
  driver = app.driver;
  await unlockWithPassword(driver);
  const stored = await invoke(driver, "get_settings");
  assert.equal(stored.autolockMinutes, 5, JSON.stringify(stored));
  assert.equal((await invoke(driver, "status")).pinEnabled, true);
  await driver.findElement(button("Paramètres")).click();
  await driver.wait(located(By.css('[data-testid="settings-dialog"]')), 5000);
  await openTab(driver, "security");
  assert.equal(await driver.findElement(By.css("#autolock")).getAttribute("value"), "5");
});
