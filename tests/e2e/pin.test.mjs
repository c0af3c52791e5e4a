// The PIN in the real window: from an open vault, a second vault is set up
// with a PIN in the wizard; after a lock, the PIN panel opens that vault.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { button, countOf, exe, located, post, saveScreenshot, startApp } from "./harness.mjs";

const PASSWORD = "Grenier-Lumière-47!";
const SECOND_PASSWORD = "Chaloupe-Brume-83?";
const PIN = "739164";


// The first vault, made by the headless host on the folders the window will
// use, holding one protected file: the vault the PIN must not open.
async function prepareFirstVault(root) {
  const env = {
    ...process.env,
    APPDATA: path.join(root, "appdata"),
    LOCALAPPDATA: path.join(root, "localappdata"),
    XDG_RUNTIME_DIR: path.join(root, "prep-runtime"),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const file = path.join(root, "premier.txt");
  writeFileSync(file, "dans le premier coffre\n");
  const host = spawn(path.join(path.dirname(exe), "tests", "tools", "qm-invoke"), [], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const answers = createInterface({ input: host.stdout })[Symbol.asyncIterator]();
  const request = async (cmd, args) => {
    host.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
    for (;;) {
      const { value, done } = await answers.next();
      if (done) throw new Error(`qm-invoke ended before answering ${cmd}`);
      const line = JSON.parse(value);
      if ("event" in line) continue;
      assert.ok(line.ok, `${cmd}: ${line.error}`);
      return line.value;
    }
  };
  const exited = new Promise((resolve) => host.on("exit", resolve));
  try {
    const key = await request("setup_begin", { password: PASSWORD });
    await request("setup_confirm", { recovery: key });
    const done = await request("protect", { paths: [file] });
    assert.ok(done[0].ok, JSON.stringify(done));
  } finally {
    host.stdin.end();
  }
  assert.equal(await exited, 0);
  return { APPDATA: env.APPDATA, LOCALAPPDATA: env.LOCALAPPDATA };
}

const prep = mkdtempSync(path.join(tmpdir(), "qm-e2e-pin-"));
let app;
after(async () => {
  if (app) await saveScreenshot(app.driver, "pin-final.png").catch(() => {});
  await app?.stop();
  rmSync(prep, { recursive: true, force: true });
});

test("a second vault set up with a PIN in the wizard opens from the PIN panel", async () => {
  app = await startApp(await prepareFirstVault(prep));
  const { driver } = app;
  const settled = (what) =>
    driver.wait(
      () => driver.executeScript("return document.getAnimations().every((a) => a.playState !== 'running')"),
      20000,
      what,
    );

  // --- the first vault, opened by its password ---------------------------
  const pwd = await driver.wait(
    located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')),
    20000,
  );
  await pwd.sendKeys(PASSWORD, Key.ENTER);
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 60000);
  await driver.wait(async () => (await countOf(driver, "tbody tr")) === 1, 20000);
  await driver.wait(async () => (await countOf(driver, ".lockscreen")) === 0, 20000);
  await settled("the vault window did not settle after the unlock");

  // --- settings → second vault → the wizard with its PIN -----------------
  await driver.findElement(button("Paramètres")).click();
  const dialog = await driver.wait(located(By.css('[data-testid="settings-dialog"]')), 5000);
  const privacy = await dialog.findElements(By.css("#tab-privacy"));
  if (privacy.length) await privacy[0].click();
  await dialog.findElement(By.css('[role="switch"][aria-label="Activer le second coffre"]')).click();

  const wizard = await driver.wait(located(By.css('[data-testid="setup-wizard"]')), 5000);
  // textContent: the wizard may still be fading in, and WebDriver reads no
  // text from a transparent element.
  assert.match(await wizard.getAttribute("textContent"), /Créer le second coffre/);
  await wizard.findElement(By.css('input[placeholder="Mot de passe maître"]')).sendKeys(SECOND_PASSWORD);
  await wizard.findElement(By.css('input[placeholder="Confirmer le mot de passe"]')).sendKeys(SECOND_PASSWORD);
  const next = await wizard.findElement(button("Continuer"));
  await driver.wait(until.elementIsEnabled(next), 2000);
  await next.click();
  const keyBox = await driver.wait(located(By.css('[data-testid="recovery-key"]')), 60000);
  const recoveryKey = (await keyBox.getAttribute("textContent")).trim();
  assert.match(recoveryKey, /^[0-9A-Z]{4}(-[0-9A-Z]{4}){7}$/);
  await driver.findElement(By.css(".check input[type=checkbox]")).click();
  await driver.findElement(button("Continuer")).click();
  const keyField = await driver.wait(
    located(By.css('input[placeholder="XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX"]')),
    5000,
  );
  await keyField.sendKeys(recoveryKey);
  await driver
    .findElement(By.css('input[placeholder="Code PIN à 6 chiffres (différent de celui de ce coffre)"]'))
    .sendKeys(PIN);
  await saveScreenshot(driver, "pin-wizard.png");
  await driver.findElement(button("Terminer")).click();
  await driver.wait(
    located(By.xpath("//div[contains(@class,'toast')][starts-with(normalize-space(.),'Second coffre créé.')]")),
    60000,
  );

  // --- lock, then the PIN panel ------------------------------------------
  // The settings come back once the wizard is done; they cover the window.
  const again = await driver.wait(located(By.css('[data-testid="settings-dialog"]')), 5000);
  await again.findElement(By.css('button[aria-label="Fermer"]')).click();
  await driver.findElement(button("Verrouiller")).click();
  const usePin = await driver.wait(located(button("Utiliser le code PIN")), 15000);
  await driver.wait(until.elementIsEnabled(usePin), 5000);
  await usePin.click();
  const pinField = await driver.wait(located(By.css('.lockscreen input[aria-label="Code PIN"]')), 5000);
  await saveScreenshot(driver, "pin-panel.png");
  await pinField.sendKeys(PIN);

  // Six digits send themselves; the vault that opens is the empty second one.
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 60000);
  await driver.wait(located(By.css(".empty")), 20000);
  assert.equal((await driver.findElements(By.css("tbody tr"))).length, 0);
  const status = await post(driver, { type: "invoke", cmd: "status", args: {} });
  assert.equal(status.value?.unlocked, true, JSON.stringify(status));
  assert.equal(status.value?.pinEnabled, true, JSON.stringify(status));
});
