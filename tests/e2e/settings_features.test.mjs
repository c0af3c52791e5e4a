// The settings' security and feature sections in the real window, against the
// real core: the file-manager entries written and removed, TOTP enrolled with
// a code from oathtool and its backup codes kept and reached from the keyboard
// (one of them then opens the vault), and the feature settings saved and read back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import {
  button,
  despiteRemoval,
  dialogWindow,
  located,
  post,
  pressKeys,
  saveScreenshot,
  setUpVault,
  sleep,
  startApp,
  withInvoke,
} from "./harness.mjs";

const PASSWORD = "Falaise-Orage-61!";
const LABEL = "Sécuriser avec Quillmere";

const tab = (label) => By.xpath(`//*[@role="tab"][normalize-space(.)=${JSON.stringify(label)}]`);
const section = (title) =>
  By.xpath(`//section[contains(@class,"ss-section")][.//h3[normalize-space(.)=${JSON.stringify(title)}]]`);

async function call(driver, cmd, args = {}) {
  const answer = await post(driver, { type: "invoke", cmd, args });
  assert.ok(answer.ok, `${cmd}: ${answer.error}`);
  return answer.value;
}

const toast = (text) => By.xpath(`//div[contains(@class,'toast')][normalize-space(.)=${JSON.stringify(text)}]`);

// The account-password dialog: the window on screen that stands over another.
const accountDialog = dialogWindow;

// Keys typed into that dialog, as a person at the keyboard would.
function typeInto(env, id, ...steps) {
  execFileSync("xdotool", ["windowfocus", "--sync", id], { env });
  for (const [how, what] of steps) execFileSync("xdotool", [how, "--delay", "20", what], { env });
}

function oathtool(secret) {
  return execFileSync("oathtool", ["--totp", "-b", secret], { encoding: "utf8" }).trim();
}

async function unlockWithPassword(driver) {
  const field = await driver.wait(
    located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')),
    30000,
  );
  await driver.wait(until.elementIsEnabled(field), 10000);
  await field.sendKeys(PASSWORD, Key.ENTER);
}

describe("settings: file-manager entries, TOTP and advanced features", () => {
  let app;
  let driver;

  before(async () => {
    app = await startApp({}, {
      prepare: (env) => withInvoke(env, (invoke) => setUpVault(invoke, PASSWORD)),
    });
    driver = app.driver;
    await unlockWithPassword(driver);
    await driver.wait(located(By.css('[data-testid="vault-window"]')), 60000);
  });

  after(async () => {
    if (driver) await saveScreenshot(driver, "settings-features-final.png").catch(() => {});
    await app?.stop();
  });

  async function openTab(label) {
    if ((await driver.findElements(By.css(".settings-dialog"))).length === 0) {
      await driver.findElement(By.css(".topbar")).findElement(button("Paramètres")).click();
      await driver.wait(located(By.css(".settings-dialog")), 10000);
    }
    await driver.findElement(tab(label)).click();
  }

  async function showSection(title, shot) {
    const el = await driver.wait(located(section(title)), 10000);
    await driver.executeScript("arguments[0].scrollIntoView({block: 'start'})", el);
    if (shot) {
      // Two frames, so that the shot shows the panel painted after the scroll.
      await driver.executeAsyncScript(
        "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
      );
      await saveScreenshot(driver, shot);
    }
    return el;
  }

  // The panel scrolls inside the dialog: bring the control to the middle first.
  async function press(el) {
    await driver.executeScript("arguments[0].scrollIntoView({block: 'center'})", el);
    await el.click();
  }

  const badge = (el) => el.findElement(By.css(".ss-badge"));
  const badgeReads = (title, text) =>
    driver.wait(
      despiteRemoval(async () => (await badge(await driver.findElement(section(title))).getText()) === text),
      10000,
    );

  test("the file-manager entries are written when switched on and removed when switched off", async () => {
    await openTab("Général");
    const title = "Intégration au gestionnaire de fichiers";
    let el = await showSection(title);
    await badgeReads(title, "Désactivée");
    await press(await el.findElement(button("Activer")));
    await badgeReads(title, "Activée");
    el = await showSection(title, "settings-file-manager.png");

    const data = app.env.XDG_DATA_HOME;
    const menus = path.join(data, "kio", "servicemenus");
    const entries = readdirSync(menus).filter((f) => f.endsWith(".desktop"));
    assert.equal(entries.length, 2, entries.join(", "));
    for (const f of entries) assert.match(readFileSync(path.join(menus, f), "utf8"), new RegExp(`^Name=${LABEL}$`, "m"));
    const script = path.join(data, "nautilus", "scripts", LABEL);
    assert.match(readFileSync(script, "utf8"), /^#!\/bin\/sh/);
    assert.equal(await call(driver, "shell_status"), true);

    await press(await el.findElement(button("Désactiver")));
    await badgeReads(title, "Désactivée");
    assert.deepEqual(readdirSync(menus).filter((f) => f.endsWith(".desktop")), []);
    assert.equal(existsSync(script), false);
  });

  test("account verification: the dialog asks the account password; a cancel and three refusals read apart", async () => {
    await openTab("Sécurité");
    const title = "Vérification du compte";
    const start = async () => {
      const el = await showSection(title);
      const field = await el.findElement(By.css('input[aria-label="Mot de passe maître pour la vérification du compte"]'));
      await field.sendKeys(PASSWORD);
      await press(await el.findElement(button("Activer")));
      let id;
      await driver.wait(() => (id = accountDialog(app.env)), 20000, "no account-password dialog");
      return id;
    };

    typeInto(app.env, await start(), ["key", "Escape"]);
    await driver.wait(located(toast("Vérification du compte annulée.")), 20000);

    const dialog = await start();
    for (let i = 0; i < 3; i++) {
      typeInto(app.env, dialog, ["type", "pas-le-mot-de-passe"], ["key", "Return"]);
      // PAM holds a wrong password back for a few seconds; the field is off meanwhile.
      if (i < 2) await sleep(6000);
    }
    await driver.wait(
      located(toast("Mot de passe du compte refusé 3 fois : la vérification du compte n'a pas abouti.")),
      30000,
    );
    assert.deepEqual(await call(driver, "hello_status"), { availability: "available", enabled: false });
  });

  test("TOTP: enrolled with a code from oathtool; the backup codes stay until noted and one opens the vault", async () => {
    await openTab("Sécurité");
    await showSection("Vérification du compte", "settings-presence.png");
    let el = await showSection("Double authentification (TOTP)");
    await press(await el.findElement(button("Configurer")));
    const secretBox = await driver.wait(located(By.css(".totp-setup .secret")), 10000);
    const secret = (await secretBox.getText()).replace(/\s+/g, "");
    assert.match(secret, /^[A-Z2-7]{32}$/);
    assert.match(await driver.findElement(By.css(".totp-setup img.qr")).getAttribute("src"), /^data:image\/svg\+xml;utf8,%3C/);
    await showSection("Double authentification (TOTP)", "settings-totp-enrolment.png");

    const codeField = await driver.findElement(By.css(".totp-setup .code-input"));
    await codeField.sendKeys(oathtool(secret));
    await press(await driver.findElement(button("Vérifier et activer")));
    const grid = await driver.wait(located(By.css(".backup-grid")), 20000);
    const codes = (await grid.findElements(By.css("li"))).map((li) => li.getText());
    const backup = await Promise.all(codes);
    assert.equal(backup.length, 10);
    await showSection("Double authentification (TOTP)", "settings-totp-backup-codes.png");
    // Shown only once: no toast may stand over them, wherever the panel scrolls them.
    const coveringToasts = () =>
      driver.executeScript(`
        const g = document.querySelector(".backup-grid").getBoundingClientRect();
        return [...document.querySelectorAll(".toasts .toast")]
          .filter((t) => getComputedStyle(t).visibility !== "hidden")
          .map((t) => [t.textContent, t.getBoundingClientRect()])
          .filter(([, r]) => r.left < g.right && g.left < r.right && r.top < g.bottom && g.top < r.bottom)
          .map(([text]) => text);`);
    assert.ok(
      (await driver.findElements(toast("Double authentification activée"))).length > 0,
      "the enrolment's toast is gone before the codes could be checked",
    );
    for (const block of ["start", "center", "end"]) {
      await driver.executeScript(`arguments[0].scrollIntoView({block: "${block}"})`, grid);
      await driver.wait(async () => (await coveringToasts()).length === 0, 2000).catch(() => {});
      assert.deepEqual(await coveringToasts(), [], `codes scrolled to the ${block}`);
    }

    // The code field and its button went with the enrolment: the focus is on the codes, and Tab goes on to their buttons.
    await driver.wait(
      () => driver.executeScript("return document.activeElement?.getAttribute('data-testid') === 'backup-codes'"),
      5000,
      "the focus is not on the backup codes",
    );
    // The X server hands the key to the page in its own time.
    pressKeys(app.env, "Tab");
    await driver.wait(
      async () => (await driver.executeScript("return document.activeElement.textContent.trim()")) === "Copier",
      5000,
      "Tab did not go on to the codes' first button",
    );

    // Nothing but "C'est noté" puts them away: not Escape, not a click beside the dialog.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.actions().sendKeys(Key.TAB).perform();
    await driver.executeScript(
      "const o = document.querySelector('.settings-dialog').parentElement; o.dispatchEvent(new MouseEvent('click', {bubbles: true}))",
    );
    assert.equal((await driver.findElements(By.css(".settings-dialog .backup-grid"))).length, 1);

    await press(await driver.findElement(button("C'est noté")));
    el = await showSection("Double authentification (TOTP)", "settings-totp-enabled.png");
    assert.equal(await badge(el).getText(), "Activée · 10 code(s) de secours");
    assert.deepEqual(await call(driver, "totp_status"), { enabled: true, backupLeft: 10 });

    await call(driver, "lock");
    await unlockWithPassword(driver);
    const step = await driver.wait(
      located(By.css('.lockscreen input[aria-label="Code d\'authentification"]')),
      60000,
    );
    await step.sendKeys(backup[3], Key.ENTER);
    await driver.wait(located(By.css('[data-testid="vault-window"]')), 30000);
    assert.deepEqual(await call(driver, "totp_status"), { enabled: true, backupLeft: 9 });
  });

  test("advanced features: a switch and the panic hotkey are saved and read back", async () => {
    await openTab("Protection");
    await showSection("Dossiers surveillés", "settings-protection.png");
    const panic = await showSection("Verrouillage panique");
    await press(await panic.findElement(By.css('[role="switch"][aria-label="Verrouiller avec la session"]')));
    await driver.wait(async () => (await call(driver, "get_features")).panicOnSessionLock === false, 10000);

    const hotkey = await panic.findElement(By.css('input[aria-label="Raccourci panique"]'));
    await driver.wait(until.elementIsEnabled(hotkey), 10000);
    await driver.executeScript("arguments[0].scrollIntoView({block: 'center'})", hotkey);
    await hotkey.click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys("ctrl+alt+k").perform();
    assert.equal(await hotkey.getAttribute("value"), "ctrl+alt+k");
    await driver.executeScript("arguments[0].blur()", hotkey);
    await driver.wait(async () => /^ctrl\+alt\+k$/i.test((await call(driver, "get_features")).panicHotkey), 10000);
    const stored = (await call(driver, "get_features")).panicHotkey;
    await driver.wait(async () => (await hotkey.getAttribute("value")) === stored, 10000);

    await openTab("Confidentialité");
    await showSection("Photo de l'intrus", "settings-privacy.png");
    await showSection("Masquage d'apparence", "settings-disguise.png");
  });
});
