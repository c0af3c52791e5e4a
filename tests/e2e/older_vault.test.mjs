// An older single-file vault in the real window: the unlock screen says what
// the first unlock does, the password moves the vault into the vault file, the
// new recovery key is shown once, and the items waiting in their older
// protected files come into the vault.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { button, countOf, countOfXPath, exe, located, saveScreenshot, startApp } from "./harness.mjs";

const PASSWORD = "Ancien-Coffre-2019!";
const olderVaultTool = path.join(path.dirname(exe), "tests", "tools", "qm-older-vault");

let app;
after(async () => {
  if (app) await saveScreenshot(app.driver, "older-vault-final.png").catch(() => {});
  await app?.stop();
});

test("an older vault: unlock, migration notice and new key, the waiting items come in", async () => {
  let older;
  app = await startApp(
    {},
    {
      prepare: (env) => {
        const data = path.join(env.APPDATA, "Quillmere");
        const docs = path.join(env.HOME, "documents");
        older = JSON.parse(execFileSync(olderVaultTool, [data, docs, PASSWORD], { encoding: "utf8" }));
      },
    },
  );
  const { driver } = app;
  const data = path.join(app.env.APPDATA, "Quillmere");

  // The unlock screen of an older vault: no PIN, and the note on the move.
  const field = await driver.wait(
    located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')),
    20000,
  );
  const lockscreen = await driver.findElement(By.css(".lockscreen"));
  assert.match(
    await lockscreen.getText(),
    /Mise à jour 0\.4\.0 : saisissez une fois votre mot de passe maître pour migrer vers le coffre interne\./,
  );
  assert.equal((await driver.findElements(button("Utiliser le code PIN"))).length, 0);
  await saveScreenshot(driver, "older-vault-unlock.png");

  await field.sendKeys(PASSWORD, Key.ENTER);
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 60000);

  // The new recovery key, shown once.
  const notice = await driver.wait(
    located(By.xpath("//div[@role='dialog'][.//h1[normalize-space(.)='Quillmere 0.4.0 : nouvelle clé de récupération']]")),
    20000,
  );
  const newKey = (await notice.findElement(By.css(".key")).getAttribute("textContent")).trim();
  assert.match(newKey, /^[0-9A-Z]{4}(-[0-9A-Z]{4}){7}$/);
  assert.notEqual(newKey, older.recovery);
  await saveScreenshot(driver, "older-vault-notice.png");

  // The older files are gone; only the vault file holds the vault now.
  for (const gone of ["vault.json", "index.qmi", "journal.qml"]) assert.equal(existsSync(path.join(data, gone)), false, gone);
  assert.ok(readdirSync(data).includes("vault.qmv"));

  // The three items come in from their older protected files.
  await driver.wait(
    located(
      By.xpath("//div[contains(@class,'toast')][normalize-space(.)='3 élément(s) importé(s) dans le coffre interne.']"),
    ),
    60000,
  );
  await driver.wait(
    async () => (await countOfXPath(driver, "//tbody/tr[.//span[normalize-space(.)='Dans le coffre']]")) === 3,
    20000,
    "the three items did not come into the vault",
  );
  for (const f of older.qmre) assert.equal(existsSync(f), false, `${f} is still on disk`);

  await notice.findElement(button("J'ai conservé ma nouvelle clé")).click();
  await driver.wait(async () => (await countOf(driver, '.overlay [role="dialog"]')) === 0, 10000);
  // Shown once: the key is no longer held.
  const again = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.qm.postMessage({ type: "invoke", cmd: "migration_key", args: {} })
       .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
  );
  assert.deepEqual(again, { ok: true, v: null });

  // One of them back in its place, as it was.
  await driver.wait(
    () =>
      driver.executeScript(
        `return document.querySelectorAll(".overlay").length === 0
           && document.getAnimations().every((a) => a.playState !== "running")`,
      ),
    20000,
  );
  const row = await driver.findElement(By.xpath("//tbody/tr[td[1][normalize-space(.)='notes.txt']]"));
  await row.findElement(button("Restaurer")).click();
  const dialog = await driver.wait(located(By.css('.overlay [role="dialog"]')), 5000);
  await driver.wait(until.elementIsVisible(dialog), 5000);
  await dialog.findElement(By.css("button.primary")).click();
  const restored = path.join(app.env.HOME, "documents", "notes.txt");
  await driver.wait(() => existsSync(restored), 30000, "notes.txt did not come back");
  assert.equal(readFileSync(restored, "utf8"), older.contents[0]);
});
