// The forgotten password in the real window: the recovery key and a new
// password open the vault, and from then on the new password is the one.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { button, invoke, located, saveScreenshot, startApp, vaultWindowSettled } from "./harness.mjs";

const PASSWORD = "Grenier-Lumière-47!";
const NEW_PASSWORD = "Verger-Écluse-83?";

let app;
after(async () => {
  if (app) await saveScreenshot(app.driver, "recovery-final.png").catch(() => {});
  await app?.stop();
});

test("forgotten password: recovery key and a new password unlock, and the new password opens after a lock", async () => {
  app = await startApp();
  const { driver } = app;
  await driver.wait(located(By.css('[data-testid="setup-wizard"]')), 20000);

  // The vault is made through the bridge, as the wizard would make it.
  const recoveryKey = await invoke(driver, "setup_begin", { password: PASSWORD });
  assert.equal(await invoke(driver, "setup_confirm", { recovery: recoveryKey }), null);
  await invoke(driver, "lock");

  const forgot = await driver.wait(located(button("Mot de passe oublié ?")), 20000);
  await driver.wait(until.elementIsVisible(forgot), 5000);
  await forgot.click();
  const keyField = await driver.wait(located(By.css('.lockscreen input[aria-label="Clé de récupération"]')), 5000);
  await keyField.sendKeys(recoveryKey.toLowerCase());
  await driver.findElement(By.css('.lockscreen input[aria-label="Nouveau mot de passe"]')).sendKeys(NEW_PASSWORD);
  await driver.findElement(By.css('.lockscreen input[aria-label="Confirmer"]')).sendKeys(NEW_PASSWORD);
  await saveScreenshot(driver, "recovery-form.png");
  // The key field is as wide as the password fields and shows the whole key.
  const fit = await driver.executeScript(`
    const key = document.querySelector('.lockscreen input[aria-label="Clé de récupération"]');
    const pw = document.querySelector('.lockscreen input[aria-label="Nouveau mot de passe"]');
    return { key: key.getBoundingClientRect().width, pw: pw.getBoundingClientRect().width,
             hidden: key.scrollWidth - key.clientWidth };`);
  assert.equal(fit.key, fit.pw);
  assert.ok(fit.hidden <= 0, `${fit.hidden} px of the key hidden`);
  await driver.findElement(button("Valider")).click();
  await vaultWindowSettled(driver);

  // Lock from the window; the old password is refused, the new one opens.
  await driver.findElement(button("Verrouiller")).click();
  const field = await driver.wait(
    located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')),
    15000,
  );
  await field.sendKeys(PASSWORD, Key.ENTER);
  const refused = await driver.wait(located(By.css(".lockscreen .error")), 20000);
  assert.equal(await refused.getText(), "Mot de passe incorrect.");
  // The page empties the field once the refusal is in; type after that.
  const again = await driver.findElement(By.css('.lockscreen input[placeholder="Mot de passe maître"]'));
  await driver.wait(async () => (await again.getAttribute("value")) === "" && (await again.isEnabled()), 10000);
  await again.sendKeys(NEW_PASSWORD);
  assert.equal(await again.getAttribute("value"), NEW_PASSWORD);
  await again.sendKeys(Key.ENTER);
  await vaultWindowSettled(driver);

  const journal = await invoke(driver, "journal_list");
  assert.ok(
    journal.entries.some((e) => e.detail === "Mot de passe maître réinitialisé avec la clé de récupération"),
    JSON.stringify(journal),
  );
});
