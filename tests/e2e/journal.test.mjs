// The journal in the real window, against the real core: what was done shows
// there newest first, and it is cleared only with the master password.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { button, invoke, located, saveScreenshot, startApp, vaultWindowSettled } from "./harness.mjs";

const PASSWORD = "Grenier-Lumière-47!";

let app;
after(async () => {
  if (app) await saveScreenshot(app.driver, "journal-final.png").catch(() => {});
  await app?.stop();
});

async function typePassword(driver, password) {
  const field = await driver.wait(
    located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')),
    20000,
  );
  await driver.wait(async () => (await field.getAttribute("value")) === "" && (await field.isEnabled()), 10000);
  await field.sendKeys(password, Key.ENTER);
}

// The rows fade in one after another: let them finish and paint before a screenshot.
async function painted(driver) {
  await driver.wait(
    () => driver.executeScript(`return document.getAnimations().every((a) => a.playState !== "running")`),
    10000,
  );
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     requestAnimationFrame(() => requestAnimationFrame(() => done()));`,
  );
}

// [tag, detail] of every row the journal table shows, top to bottom.
const journalRows = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="journal-view"] tbody tr')]
       .map((tr) => [tr.querySelector(".tag").textContent, tr.lastElementChild.textContent]);`,
  );

test("the journal lists protect, lock, failed and unlock entries newest first, and clears with the password", async () => {
  app = await startApp();
  const { driver } = app;
  await driver.wait(located(By.css('[data-testid="setup-wizard"]')), 20000);
  const recoveryKey = await invoke(driver, "setup_begin", { password: PASSWORD });
  await invoke(driver, "setup_confirm", { recovery: recoveryKey });
  await invoke(driver, "lock");

  // Actions, oldest first: unlock, protect, lock, a wrong password, unlock.
  await typePassword(driver, PASSWORD);
  await vaultWindowSettled(driver);
  const file = path.join(app.env.HOME, "secret.txt");
  writeFileSync(file, "Code du portail : 4711\n");
  const results = await invoke(driver, "protect", { paths: [file] });
  assert.equal(results[0].ok, true, JSON.stringify(results));
  await driver.findElement(button("Verrouiller")).click();
  await typePassword(driver, "pas le bon");
  await driver.wait(located(By.css(".lockscreen .error")), 20000);
  await typePassword(driver, PASSWORD);
  await vaultWindowSettled(driver);

  await driver.findElement(By.xpath('//button[@role="tab" and normalize-space(.)="Journal"]')).click();
  await driver.wait(located(By.css('[data-testid="journal-view"] tbody tr')), 15000);
  const rows = await journalRows(driver);
  const at = (tag, detail) => rows.findIndex(([t, d]) => t === tag && detail.test(d));
  const lastUnlock = at("Déverrouillage", /^Coffre déverrouillé/);
  const failed = at("Échec", /./);
  const locked = at("Verrouillage", /^Verrouillé/);
  const secured = at("Sécurisation", /^Sécurisé : secret\.txt$/);
  const firstUnlock = rows.findLastIndex(([t, d]) => t === "Déverrouillage" && /^Coffre déverrouillé/.test(d));
  for (const [name, index] of Object.entries({ lastUnlock, failed, locked, secured, firstUnlock })) {
    assert.ok(index >= 0, `${name} missing in ${JSON.stringify(rows)}`);
  }
  assert.ok(lastUnlock < locked && failed < locked, JSON.stringify(rows));
  assert.ok(locked < secured && secured < firstUnlock, JSON.stringify(rows));
  const tally = await driver.findElement(By.css('[data-testid="journal-view"] .journal-bar .tag.ko')).getText();
  assert.match(tally, /^[1-9]\d* échec\(s\) sur 24 h$/);

  // The search reaches the French kind label.
  const search = await driver.findElement(By.css('input[aria-label="Rechercher dans le journal"]'));
  await search.sendKeys("échec");
  assert.ok((await journalRows(driver)).every(([tag]) => tag === "Échec"));
  // React follows the native input event, which WebDriver's clear() does not send.
  await driver.executeScript(
    `const f = document.querySelector('input[aria-label="Rechercher dans le journal"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, "");
     f.dispatchEvent(new Event("input", { bubbles: true }));`,
  );
  await driver.wait(async () => (await journalRows(driver)).length === rows.length, 5000);
  await painted(driver);
  await saveScreenshot(driver, "journal-view.png");

  // Clearing: a wrong password is refused in the dialog, the right one empties the journal.
  await driver.findElement(button("Effacer le journal")).click();
  const dialog = await driver.wait(located(By.css('[role="dialog"][aria-label="Effacer le journal"]')), 5000);
  const field = await dialog.findElement(By.css('input[placeholder="Mot de passe maître"]'));
  await field.sendKeys("pas le bon", Key.ENTER);
  const refusal = await driver.wait(located(By.css('[role="dialog"] .error')), 20000);
  assert.equal(await refusal.getText(), "Mot de passe incorrect.");
  await driver.wait(async () => (await field.getAttribute("value")) === "", 5000);
  await field.sendKeys(PASSWORD, Key.ENTER);
  await driver.wait(until.stalenessOf(dialog), 20000);
  await driver.wait(located(By.xpath('//div[contains(@class,"toast") and normalize-space(.)="Journal effacé."]')), 5000);
  await driver.wait(async () => {
    const after = await journalRows(driver);
    return after.length === 1 && after[0][0] === "Sécurité" && after[0][1] === "Journal effacé";
  }, 10000, "the cleared journal should hold its one entry");
  await painted(driver);
  await saveScreenshot(driver, "journal-cleared.png");
});
