// The main road in the real window: create the vault, protect what a second
// launch hands over, lock, unlock, and restore a folder byte for byte.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { button, countOf, countOfXPath, exe, located, saveScreenshot, sleep, startApp } from "./harness.mjs";

const PASSWORD = "Grenier-Lumière-47!";
const WRONG_PASSWORD = "Grenier-Lumière-48!";

// Every file under `root` as relative path -> bytes (folders as null), so
// that a restored tree can be compared with the original one whole.
function snapshot(root) {
  const out = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const rel = path.relative(root, full);
      if (entry.isDirectory()) {
        out.set(rel, null);
        walk(full);
      } else {
        out.set(rel, readFileSync(full));
      }
    }
  };
  walk(root);
  return out;
}

function assertSameTree(actual, expected) {
  assert.deepEqual([...actual.keys()].sort(), [...expected.keys()].sort());
  for (const [rel, bytes] of expected) {
    if (bytes === null) continue;
    assert.ok(bytes.equals(actual.get(rel)), `content of ${rel} differs`);
  }
}

// WebKit hands back an empty frame when the picture is taken before the page
// has painted its last change: wait for two frames, and take it again while
// it is one flat colour (a flat 1100 x 720 picture compresses below 8 KiB).
async function screenshotOf(driver, name) {
  for (let attempt = 0; ; attempt++) {
    await driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    const file = await saveScreenshot(driver, name);
    if (statSync(file).size > 8192) return file;
    if (attempt === 10) assert.fail(`${name}: the window shows nothing`);
    await sleep(300);
  }
}

// Relative ("."), so that it also finds a button inside a given row.

let app;
after(async () => {
  if (app) await saveScreenshot(app.driver, "main-road-final.png").catch(() => {});
  await app?.stop();
});

test("create a vault, protect a handed-over folder and file, lock, unlock, restore the folder", async () => {
  app = await startApp();
  const { driver } = app;
  const typeInto = async (element, text) => {
    await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    if (text) await element.sendKeys(text);
  };
  const errorLine = (scope) => driver.wait(located(By.css(`${scope} .error`)), 20000);

  // --- set-up wizard: the password step ----------------------------------
  await driver.wait(located(By.css('[data-testid="setup-wizard"]')), 20000);
  const pwd = await driver.findElement(By.css('input[placeholder="Mot de passe maître"]'));
  const confirm = await driver.findElement(By.css('input[placeholder="Confirmer le mot de passe"]'));
  const next = await driver.findElement(button("Continuer"));

  // A common word inside an otherwise long, mixed password is still refused.
  await typeInto(pwd, "Motdepasse-2026!");
  await typeInto(confirm, "Motdepasse-2026!");
  assert.equal(await next.isEnabled(), false);
  const checks = await driver.findElements(By.css(".checks li"));
  assert.equal(checks.length, 6);
  assert.equal(await checks[5].getAttribute("class"), "");
  assert.match(await driver.findElement(By.css('[data-testid="setup-wizard"]')).getText(), /Force : Faible/);
  await screenshotOf(driver, "wizard-password.png");

  await typeInto(pwd, PASSWORD);
  await typeInto(confirm, PASSWORD);
  assert.equal((await driver.findElements(By.css(".checks li.ok"))).length, 6);
  await driver.wait(until.elementIsEnabled(next), 2000);
  await next.click();

  // --- the recovery key, kept and typed back -----------------------------
  const keyBox = await driver.wait(located(By.css('[data-testid="recovery-key"]')), 60000);
  const recoveryKey = (await keyBox.getText()).trim();
  assert.match(recoveryKey, /^[0-9A-Z]{4}(-[0-9A-Z]{4}){7}$/);
  await screenshotOf(driver, "wizard-key.png");
  // The clipboard needs the page's secure context.
  await driver.findElement(button("Copier")).click();
  await driver.wait(located(button("Copiée ✓")), 5000);
  await driver.findElement(By.css(".check input[type=checkbox]")).click();
  await driver.findElement(button("Continuer")).click();

  const keyField = await driver.wait(
    located(By.css('input[placeholder="XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX"]')),
    5000,
  );
  const groups = recoveryKey.split("-");
  const wrongKey = [groups[1], groups[0], ...groups.slice(2)].join("-");
  assert.notEqual(wrongKey, recoveryKey);
  await typeInto(keyField, wrongKey);
  await driver.findElement(button("Terminer")).click();
  const keyError = await errorLine('[data-testid="setup-wizard"]');
  assert.equal(await keyError.getText(), "La clé saisie ne correspond pas. Vérifiez chaque groupe de caractères.");

  // Typed in lower case with spaces: the field writes it back as the key.
  await typeInto(keyField, groups.join(" ").toLowerCase());
  assert.equal(await keyField.getAttribute("value"), groups.join(""));
  await driver.findElement(button("Terminer")).click();

  // --- vault window: a second launch hands over a folder and a file ------
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 30000);
  await driver.wait(located(By.css(".empty")), 10000);

  const work = path.join(app.home.root, "documents");
  const folder = path.join(work, "Factures 2026");
  mkdirSync(path.join(folder, "sous-dossier", "vide"), { recursive: true });
  writeFileSync(path.join(folder, "janvier.txt"), "Facture de janvier : 120,50 €\n");
  writeFileSync(path.join(folder, "sous-dossier", "scan.bin"), randomBytes(3 * 1024 * 1024));
  writeFileSync(path.join(folder, "vide.txt"), "");
  const file = path.join(work, "contrat.pdf");
  writeFileSync(file, randomBytes(6 * 1024 * 1024));
  const original = snapshot(folder);

  // Record what the page shows while the protection runs: it may be too
  // short for polling to see.
  await driver.executeScript(`
    window.__qmProgress = [];
    window.__qmBusy = [];
    const dispatch = window.__qmDispatch;
    window.__qmDispatch = (event, payload) => {
      if (event === "qm-progress") window.__qmProgress.push(payload);
      return dispatch(event, payload);
    };
    const note = () => {
      const bar = document.querySelector(".content .progress");
      if (bar && bar.previousElementSibling) window.__qmBusy.push(bar.previousElementSibling.textContent);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);

  const second = spawn(exe, [path.basename(folder), file], { cwd: work, env: app.env, stdio: "ignore" });
  assert.equal(await new Promise((resolve) => second.on("exit", resolve)), 0);

  await driver.wait(
    async () => (await countOfXPath(driver, "//tbody/tr[.//span[normalize-space(.)='Dans le coffre']]")) === 2,
    60000,
    "the two handed-over paths were not protected",
  );
  await driver.wait(async () => (await countOf(driver, ".content .progress")) === 0, 10000);
  const busy = await driver.executeScript("return window.__qmBusy");
  assert.ok(
    busy.some((t) => t.startsWith("Sécurisation de 2 élément(s)…")),
    `busy line never showed: ${JSON.stringify(busy)}`,
  );
  assert.ok(busy.some((t) => / — \d+ %$/.test(t)), `progress never showed: ${JSON.stringify(busy)}`);
  const progress = await driver.executeScript("return window.__qmProgress");
  assert.ok(progress.some((p) => p.total > 0 && p.done === p.total), JSON.stringify(progress));
  assert.equal(existsSync(folder), false, "the folder is still on disk");
  assert.equal(existsSync(file), false, "the file is still on disk");
  // textContent: the rows may still be fading in, and WebDriver reads no text
  // from a transparent element.
  const names = await driver.executeScript(
    "return [...document.querySelectorAll('tbody tr td:first-child')].map((td) => td.textContent.trim())",
  );
  assert.deepEqual(names.sort(), ["Factures 2026", "contrat.pdf"].sort());
  await screenshotOf(driver, "vault-window.png");

  // --- lock, a wrong password, the right one -----------------------------
  await driver.findElement(button("Verrouiller")).click();
  const unlockField = await driver.wait(
    located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')),
    15000,
  );
  await screenshotOf(driver, "unlock.png");
  await unlockField.sendKeys(WRONG_PASSWORD, Key.ENTER);
  const unlockError = await errorLine(".lockscreen");
  assert.equal(await unlockError.getText(), "Mot de passe incorrect.");
  await screenshotOf(driver, "unlock-refused.png");

  const field = await driver.findElement(By.css('.lockscreen input[placeholder="Mot de passe maître"]'));
  await typeInto(field, PASSWORD);
  await field.sendKeys(Key.ENTER);
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 60000);
  // The lock screen leaves with an animation and would take the click.
  await driver.wait(
    () =>
      driver.executeScript(
        `return !document.querySelector(".lockscreen")
           && document.querySelectorAll("tbody tr").length === 2
           && document.getAnimations().every((a) => a.playState !== "running")`,
      ),
    20000,
    "the vault window did not settle after the unlock",
  );

  // --- the folder goes back to its place --------------------------------
  const folderRow = await driver.wait(
    located(By.xpath("//tbody/tr[td[1][normalize-space(.)='Factures 2026']]")),
    15000,
  );
  await folderRow.findElement(button("Restaurer")).click();
  const dialog = await driver.wait(located(By.css('.overlay [role="dialog"]')), 5000);
  await driver.wait(until.elementIsVisible(dialog), 5000);
  assert.match(await dialog.getText(), /Restaurer « Factures 2026 » \?/);
  await dialog.findElement(By.css("button.primary")).click();
  const toast = await driver.wait(
    located(By.xpath("//div[contains(@class,'toast')][starts-with(normalize-space(.),'« Factures 2026 » est restauré')]")),
    30000,
  );
  assert.equal(await toast.getText(), `« Factures 2026 » est restauré : ${folder}`);
  assert.ok(statSync(folder).isDirectory());
  assertSameTree(snapshot(folder), original);
  await driver.wait(async () => (await countOf(driver, "tbody tr")) === 1, 10000);
});
