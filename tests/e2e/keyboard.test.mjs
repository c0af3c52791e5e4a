// Keys and pointer in the real window, where WebKitGTK decides what a key
// reports and when a click lands: Shift+Tab pressed on the X server inside a
// modal, the focus of the set-up's key step, the table's headers from the
// keyboard, Enter in the update address, a click or Tab that leaves the panic
// hotkey field, and toasts that let clicks through and hand the focus back.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key, until, WebElement } from "selenium-webdriver";
import {
  button,
  countOf,
  focused,
  invoke,
  located,
  pressKeys,
  saveScreenshot,
  setUpVault,
  startApp,
  withInvoke,
} from "./harness.mjs";

const PASSWORD = "Girouette-Sable-47!";

describe("set-up wizard", () => {
  let app;
  after(async () => app?.stop());

  test("the key step takes the focus on its heading, not the page's body", async () => {
    app = await startApp();
    const { driver } = app;
    const pwd = await driver.wait(located(By.css('[data-testid="setup-wizard"] input[placeholder="Mot de passe maître"]')), 20000);
    await pwd.sendKeys(PASSWORD);
    await driver.findElement(By.css('input[placeholder="Confirmer le mot de passe"]')).sendKeys(PASSWORD, Key.ENTER);
    await driver.wait(located(By.css('[data-testid="recovery-key"]')), 60000);
    await driver.wait(async () => (await focused(driver))?.tag === "H1", 5000).catch(() => {});
    assert.deepEqual(await focused(driver), { tag: "H1", text: "Votre clé de récupération", label: null });
  });
});

describe("vault window", () => {
  let app;
  let driver;

  before(async () => {
    app = await startApp({}, {
      prepare: (env) =>
        withInvoke(env, async (call) => {
          await setUpVault(call, PASSWORD);
          const dir = path.join(env.HOME, "Documents");
          mkdirSync(dir, { recursive: true });
          const paths = ["zèbre.txt", "abeille.txt"].map((n) => path.join(dir, n));
          for (const p of paths) writeFileSync(p, `contenu de ${p}\n`);
          const done = await call("protect", { paths });
          assert.ok(done.ok, done.error);
        }),
    });
    driver = app.driver;
    const field = await driver.wait(located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')), 30000);
    await driver.wait(until.elementIsEnabled(field), 10000);
    await field.sendKeys(PASSWORD, Key.ENTER);
    await driver.wait(located(By.css('[data-testid="vault-window"] tbody tr')), 60000);
  });

  after(async () => {
    if (driver) await saveScreenshot(driver, "keyboard-final.png").catch(() => {});
    await app?.stop();
  });

  async function openSettings(tabLabel) {
    if ((await driver.findElements(By.css(".settings-dialog"))).length === 0) {
      await driver.findElement(By.css(".topbar")).findElement(button("Paramètres")).click();
      await driver.wait(located(By.css(".settings-dialog")), 10000);
    }
    await driver.findElement(By.xpath(`//*[@role="tab"][normalize-space(.)=${JSON.stringify(tabLabel)}]`)).click();
  }

  // Earlier tests' messages go by themselves after a few seconds: the one a test closes must be its own.
  const noToasts = () => driver.wait(async () => (await countOf(driver, ".toasts .toast")) === 0, 15000);

  // Switches "Verrouiller quand je ferme la fenêtre" in the dialog and answers the message that says it was saved.
  async function saveLockOnClose() {
    await openSettings("Sécurité");
    await noToasts();
    const lockOnClose = await driver.wait(
      located(By.css('[role="switch"][aria-label="Verrouiller quand je ferme la fenêtre"]')),
      10000,
    );
    await driver.executeScript("arguments[0].scrollIntoView({block: 'center'})", lockOnClose);
    await lockOnClose.click();
    return driver.wait(
      located(By.xpath("//div[contains(@class,'toast ') or @class='toast'][normalize-space(.)='Réglage enregistré.']")),
      10000,
    );
  }

  const focusedLabel = () => driver.executeScript("return document.activeElement?.getAttribute('aria-label') ?? null");

  async function closeSettings() {
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css(".settings-dialog"))).length === 0, 10000);
  }

  test("the sortable headers are reached with Tab and sort with Enter and Space", async () => {
    const order = () =>
      driver.executeScript("return [...document.querySelectorAll('tbody tr td:first-child')].map((td) => td.textContent)");
    const sortOf = (label) =>
      driver.executeScript(
        `const th = [...document.querySelectorAll("th")].find((h) => h.textContent.startsWith(arguments[0]));
         return th && th.getAttribute("aria-sort");`,
        label,
      );
    await driver.findElement(By.css('input[aria-label="Rechercher"]')).click();
    // The search field, then the import button, then the first header.
    await driver.actions().sendKeys(Key.TAB, Key.TAB).perform();
    await driver.wait(async () => (await focused(driver))?.text === "Nom", 5000).catch(() => {});
    assert.deepEqual(await focused(driver), { tag: "BUTTON", text: "Nom", label: null });
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(async () => (await sortOf("Nom")) === "ascending", 5000);
    assert.deepEqual(await order(), ["abeille.txt", "zèbre.txt"]);
    await driver.actions().sendKeys(Key.SPACE).perform();
    await driver.wait(async () => (await sortOf("Nom")) === "descending", 5000);
    assert.deepEqual(await order(), ["zèbre.txt", "abeille.txt"]);
  });

  test("Shift+Tab from a modal's first control wraps to its last", async () => {
    await openSettings("Général");
    const tabbables = `
      const box = document.querySelector(".settings-dialog");
      const all = [...box.querySelectorAll("a[href],button:not([disabled]),input:not([disabled]),select:not([disabled]),textarea:not([disabled]),summary,[tabindex]")]
        .filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);`;
    await driver.executeScript(`${tabbables} all[0].focus();`);
    pressKeys(app.env, "shift+Tab");
    await driver
      .wait(() => driver.executeScript(`${tabbables} return document.activeElement === all[all.length - 1];`), 5000)
      .catch(() => {});
    const where = await driver.executeScript(
      `${tabbables} return { inside: box.contains(document.activeElement), at: all.indexOf(document.activeElement), of: all.length };`,
    );
    assert.deepEqual(where, { inside: true, at: where.of - 1, of: where.of });
    // And Tab from there comes back to the first.
    pressKeys(app.env, "Tab");
    await driver.wait(() => driver.executeScript(`${tabbables} return document.activeElement === all[0];`), 5000);
    await closeSettings();
  });

  test("Enter in the update address saves it", async () => {
    await openSettings("À propos");
    const field = await driver.wait(located(By.css('input[aria-label="URL de mise à jour"]')), 10000);
    await field.click();
    await field.sendKeys("https://maj.example/latest.json", Key.ENTER);
    await driver.wait(
      async () => (await invoke(driver, "get_settings")).updateEndpoint === "https://maj.example/latest.json",
      10000,
      "Enter did not save the update address",
    );
  });

  test("toasts let a click through to the control under them and close with their own button", async () => {
    // A setting saved in the dialog: its message shows over the dialog's
    // right-hand side, and whatever lies under it is what a click there reaches.
    const toastEl = await saveLockOnClose();
    const hit = await driver.executeScript(
      `const t = arguments[0].getBoundingClientRect();
       const el = document.elementFromPoint(t.left + t.width * 0.35, t.top + t.height / 2);
       return { underToast: !!(el && el.closest(".toasts")) };`,
      toastEl,
    );
    assert.deepEqual(hit, { underToast: false });
    const before = await driver.executeScript("return document.querySelectorAll('.toasts .toast').length");
    await toastEl.findElement(By.css('button[aria-label="Fermer le message"]')).click();
    await driver.wait(
      async () => (await driver.executeScript("return document.querySelectorAll('.toasts .toast').length")) === before - 1,
      5000,
    );
    // The dialog's trap took the focus off the toast's button: it goes back to the switch, not to the top.
    assert.equal(await focusedLabel(), "Verrouiller quand je ferme la fenêtre");
    await closeSettings();
  });

  test("a toast closed from the keyboard hands the focus back to the control Tab left", async () => {
    await saveLockOnClose();
    await closeSettings();
    // Out of the dialog the toasts come last in the Tab order: start from the control just before them.
    const left = await driver.executeScript(`
      const all = [...document.querySelectorAll("button:not([disabled]),input:not([disabled]),[tabindex]")]
        .filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);
      const at = all.findIndex((el) => el.closest(".toasts"));
      all[at - 1].focus();
      return all[at - 1];`);
    // The X server hands the key to the page in its own time.
    pressKeys(app.env, "Tab");
    await driver.wait(async () => (await focusedLabel()) === "Fermer le message", 5000, "Tab did not reach the toast's button");
    const close = await driver.switchTo().activeElement();
    pressKeys(app.env, "Return");
    await driver.wait(until.stalenessOf(close), 5000);
    assert.ok(await WebElement.equals(await driver.switchTo().activeElement(), left), "the focus did not go back");
  });

  test("the click that leaves the panic hotkey field lands on its control", async () => {
    await openSettings("Protection");
    const hotkey = await driver.wait(located(By.css('input[aria-label="Raccourci panique"]')), 10000);
    await driver.executeScript("arguments[0].scrollIntoView({block: 'center'})", hotkey);
    const was = (await invoke(driver, "get_features")).panicOnSessionLock;
    await hotkey.click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys("ctrl+alt+m").perform();
    // Pressed straight from the field: the press takes the focus, the field saves on blur.
    const toggle = await driver.findElement(By.css('[role="switch"][aria-label="Verrouiller avec la session"]'));
    await toggle.click();
    await driver.wait(
      async () => {
        const f = await invoke(driver, "get_features");
        return /^ctrl\+alt\+m$/i.test(f.panicHotkey) && f.panicOnSessionLock === !was;
      },
      10000,
      "the switch's click was swallowed by the hotkey's save",
    );
    await closeSettings();
  });

  test("tabbing past the panic hotkey field saves the record all the same, and the next switch saves again", async () => {
    const saved = async () =>
      (await invoke(driver, "journal_list")).entries.filter((e) => e.detail === "Réglages des fonctions avancées mis à jour")
        .length;
    // A save journals after it lets go of the vault, so get_features can show
    // its record before its entry is written: wait for the count itself.
    const savedReaches = (count, why) =>
      driver.wait(async () => (await saved()) >= count, 10000, why).then(async () => assert.equal(await saved(), count));
    const before = await saved();
    const was = (await invoke(driver, "get_features")).panicOnSessionLock;
    await openSettings("Protection");
    const hotkey = await driver.wait(located(By.css('input[aria-label="Raccourci panique"]')), 10000);
    await driver.executeScript("arguments[0].scrollIntoView({block: 'center'})", hotkey);
    await hotkey.click();
    pressKeys(app.env, "Tab");
    await driver.wait(async () => (await focusedLabel()) === "Verrouiller avec la session", 5000, "Tab did not reach the switch");
    await savedReaches(before + 1, "leaving the hotkey field unchanged saved nothing");
    // Saved without disabling the panel, the switch Tab reached keeps the focus.
    assert.equal(await focusedLabel(), "Verrouiller avec la session");
    pressKeys(app.env, "space");
    await driver.wait(async () => (await invoke(driver, "get_features")).panicOnSessionLock === !was, 10000);
    await savedReaches(before + 2, "the switch's save was not journalled");
    // Disabled while its save ran, the switch takes the focus back rather than leave it to the body.
    await driver.wait(async () => (await focusedLabel()) === "Verrouiller avec la session", 5000, "the focus left the switch");
    await closeSettings();
  });
});
