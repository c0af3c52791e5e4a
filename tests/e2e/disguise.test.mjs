// The disguise in the real window: the window's title, icon and class on the
// X server, the tray's title and icon, the taskbar entry and the lock
// screen's cover follow the preset, and turning it off gives the program its
// own name back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { invoke, located, post, saveScreenshot, startApp } from "./harness.mjs";

const PASSWORD = "Grenier-Lumière-47!";

let app;
const stopApp = async (name) => {
  if (app) await saveScreenshot(app.driver, name).catch(() => {});
  await app?.stop();
  app = undefined;
};
after(() => stopApp("disguise-final.png"));

// The program's windows on screen as the X server holds them (what a taskbar
// or window list would show), not the page's own title: the only program on
// this server is ours.
function shownWindows(env) {
  const x = { ...env, LC_ALL: "C.UTF-8" };
  const tree = execFileSync("xwininfo", ["-root", "-children"], { env: x, encoding: "utf8" });
  const shown = [];
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)) {
    const props = execFileSync("xprop", ["-id", id, "WM_CLASS", "_NET_WM_NAME"], { env: x, encoding: "utf8" });
    const name = props.match(/^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$/m);
    const wmClass = props.match(/^WM_CLASS\(STRING\) = "(.*)", "(.*)"$/m);
    if (!name || !wmClass) continue;
    // GTK's hidden group leader carries a class and a name too.
    const info = execFileSync("xwininfo", ["-id", id], { env: x, encoding: "utf8" });
    if (/Map State: IsViewable/.test(info)) shown.push({ title: name[1], wmClass: `${wmClass[1]} ${wmClass[2]}` });
  }
  return shown;
}

// textContent: the cover and the lock screen fade in, and WebDriver reads no
// text from a transparent element.
const textOf = (driver, element) => driver.executeScript("return arguments[0].textContent", element);

// WebKit hands back the last painted frame: let two frames pass first.
async function screenshotOf(driver, name) {
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  await saveScreenshot(driver, name);
}

// The window's title and class as the X server holds them, and what the shell
// holds for the window's icon, the tray and the taskbar; each change reaches
// the GTK loop on its own.
async function looksLike(driver, env, want) {
  let seen;
  const look = async () => {
    const windows = shownWindows(env);
    const shell = await post(driver, { type: "e2e-window" });
    assert.equal(shell.ok, true, shell.error);
    const { iconName: icon, trayTitle: tray, trayIcon, skipTaskbar } = shell.value;
    seen = { windows, tray, skipTaskbar, icon, trayIcon };
    return (
      windows.length === 1 &&
      windows[0].title === want.title &&
      windows[0].wmClass === want.wmClass &&
      tray === want.tray &&
      skipTaskbar === want.skipTaskbar &&
      icon === want.icon &&
      trayIcon === want.trayIcon
    );
  };
  await driver.wait(look, 10000).catch(() => assert.fail(`seen ${JSON.stringify(seen)}, expected ${JSON.stringify(want)}`));
}

// Window managers read a window's class when it is mapped: a window on screen
// takes the new one when it is shown again (closed to the tray, then opened).
async function hideAndShow(driver) {
  const visible = async () => (await post(driver, { type: "e2e-window" })).value.visible;
  assert.equal((await post(driver, { type: "e2e-close" })).ok, true);
  await driver.wait(async () => !(await visible()), 10000);
  assert.equal((await post(driver, { type: "e2e-tray", id: "open" })).ok, true);
  await driver.wait(visible, 10000);
}

const OWN_CLASS = "quillmere Quillmere";
const OWN = { title: "Quillmere", wmClass: OWN_CLASS, tray: "Quillmere", skipTaskbar: false, icon: "", trayIcon: "quillmere" };
const UPDATER = {
  title: "Mises à jour système",
  wmClass: "mises-a-jour Mises-a-jour",
  tray: "Mises à jour",
  skipTaskbar: true,
  icon: "system-software-update",
  trayIcon: "system-software-update",
};

test("disguise on: the locked window and its cover show the preset; off: Quillmere again", async () => {
  app = await startApp();
  const { driver, env } = app;
  await driver.wait(located(By.css('[data-testid="setup-wizard"]')), 20000);
  await looksLike(driver, env, OWN);

  const recoveryKey = await invoke(driver, "setup_begin", { password: PASSWORD });
  assert.equal(await invoke(driver, "setup_confirm", { recovery: recoveryKey }), null);
  const stored = await invoke(driver, "set_features", {
    settings: { disguise: { enabled: true, preset: "updater", hideTaskbar: true } },
  });
  assert.deepEqual(stored.disguise, { enabled: true, preset: "updater", hideTaskbar: true, neutralContextMenu: false });
  // The disguise takes effect at once, unlocked too; the class of the window
  // on screen at its next showing.
  await looksLike(driver, env, { ...UPDATER, wmClass: OWN_CLASS });
  await hideAndShow(driver);
  await looksLike(driver, env, UPDATER);

  await invoke(driver, "lock");
  const cover = await driver.wait(located(By.css(".lockscreen .disguise-cover")), 20000);
  assert.equal(await cover.getAttribute("aria-label"), "Mises à jour système");
  assert.equal(await textOf(driver, await cover.findElement(By.css(".logo"))), "U");
  assert.equal(await textOf(driver, await cover.findElement(By.css("h2"))), "Mises à jour système");
  assert.equal(await textOf(driver, await cover.findElement(By.css(".disguise-text"))), "Votre système est à jour.");
  // Nothing of the lock screen shows behind the cover.
  assert.equal((await driver.findElements(By.css('.lockscreen input[placeholder="Mot de passe maître"]'))).length, 0);
  await looksLike(driver, env, UPDATER);
  await screenshotOf(driver, "disguise-cover.png");

  // The options button reveals the lock screen, headed by the preset.
  await cover.findElement(By.css(".disguise-reveal")).click();
  const field = await driver.wait(
    located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')),
    5000,
  );
  assert.equal(await textOf(driver, await driver.findElement(By.css(".lockscreen .lock-logo .logo"))), "U");
  assert.equal(
    await textOf(driver, await driver.findElement(By.css(".lockscreen .lock-title h2"))),
    "Mises à jour système",
  );
  await field.sendKeys(PASSWORD, Key.ENTER);
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 60000);
  // The unlock re-applies the vault's own disguise.
  await looksLike(driver, env, UPDATER);

  const off = await invoke(driver, "set_features", { settings: { disguise: { enabled: false, preset: "updater" } } });
  assert.equal(off.disguise.enabled, false);
  await looksLike(driver, env, { ...OWN, wmClass: UPDATER.wmClass });
  await hideAndShow(driver);
  await looksLike(driver, env, OWN);
  await invoke(driver, "lock");
  await driver.wait(located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')), 20000);
  assert.equal((await driver.findElements(By.css(".lockscreen .disguise-cover"))).length, 0);
  await looksLike(driver, env, OWN);
  await screenshotOf(driver, "disguise-off.png");
});

test("started disguised: the window is first shown with the preset's title, class and icon", async () => {
  await stopApp("disguise-first-run.png");
  app = await startApp(
    {},
    {
      prepare: (env) => {
        const data = path.join(env.APPDATA, "Quillmere");
        mkdirSync(data, { recursive: true });
        writeFileSync(path.join(data, "appearance.json"), JSON.stringify({ enabled: true, preset: "notes" }));
      },
    },
  );
  const { driver, env } = app;
  await driver.wait(located(By.css('[data-testid="setup-wizard"]')), 20000);
  await looksLike(driver, env, {
    title: "Bloc-notes",
    wmClass: "bloc-notes Bloc-notes",
    tray: "Notes",
    skipTaskbar: false,
    icon: "accessories-text-editor",
    trayIcon: "accessories-text-editor",
  });
});
