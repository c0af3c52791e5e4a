// The page's confirmation boxes in the real window: a dialog of the program's
// own, titled like the main window (its name, or the disguise's), whose two
// answers reach the page, and which a panic takes off the screen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import {
  button,
  countOf,
  dialogWindow,
  invoke,
  keysInto,
  located,
  setUpVault,
  startApp,
  untilX,
  vaultWindowSettled,
  windowTitle,
  withInvoke,
} from "./harness.mjs";

const PASSWORD = "Marée-Chardon-52!";

// The folder dialogs' answers, one line each (see the automation's scripted dialogs).
const scripted = mkdtempSync(path.join(tmpdir(), "qm-e2e-confirm-"));
const answers = path.join(scripted, "dialogs.txt");
writeFileSync(answers, "");

let app;
// The panic leaves the window hidden, and a hidden view cannot be pictured.
after(async () => {
  await app?.stop();
  rmSync(scripted, { recursive: true, force: true });
});

test("a restore whose folder has gone asks in the program's own dialog; Annuler ends it, OK picks another folder", async () => {
  let folder;
  app = await startApp(
    { QM_E2E_DIALOGS: answers },
    {
      prepare: (env) =>
        withInvoke(env, async (call) => {
          await setUpVault(call, PASSWORD);
          folder = path.join(env.HOME, "Rapports");
          mkdirSync(folder, { recursive: true });
          const paths = ["note.txt", "brouillon.txt"].map((n) => path.join(folder, n));
          for (const p of paths) writeFileSync(p, `contenu de ${path.basename(p)}\n`);
          const done = await call("protect", { paths });
          assert.ok(done.ok && done.value.every((r) => r.ok), JSON.stringify(done));
          rmSync(folder, { recursive: true });
        }),
    },
  );
  const { driver, env } = app;
  const field = await driver.wait(located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')), 30000);
  await driver.wait(until.elementIsEnabled(field), 10000);
  await field.sendKeys(PASSWORD, Key.ENTER);
  await vaultWindowSettled(driver);
  await driver.wait(async () => (await countOf(driver, "tbody tr")) === 2, 20000);

  // Restores `name` to its original folder, which is gone: the page asks. Until
  // the question is answered the page answers nothing, so only the X server is asked.
  async function askToRestore(name) {
    const row = await driver.wait(located(By.xpath(`//tbody/tr[td[1][normalize-space(.)=${JSON.stringify(name)}]]`)), 10000);
    await row.findElement(button("Restaurer")).click();
    const dialog = await driver.wait(located(By.css('.overlay [role="dialog"]')), 5000);
    await driver.wait(until.elementIsVisible(dialog), 5000);
    await dialog.findElement(By.css("button.primary")).click();
    return untilX(() => dialogWindow(env), 20000, "no confirmation box on screen");
  }
  const operationOver = () => driver.wait(async () => (await countOf(driver, ".content .progress")) === 0, 20000);
  const restoredToast = By.xpath("//div[contains(@class,'toast')][starts-with(normalize-space(.),'« note.txt » est restauré')]");

  // Annuler (Escape): no folder dialog, no toast, the item stays.
  writeFileSync(answers, `${path.join(env.HOME, "jamais")}\n`);
  let box = await askToRestore("note.txt");
  assert.equal(windowTitle(env, box), "Quillmere");
  keysInto(env, box, "Escape");
  await untilX(() => !dialogWindow(env), 10000, "the box stayed after Escape");
  await operationOver();
  assert.equal(readFileSync(answers, "utf8"), `${path.join(env.HOME, "jamais")}\n`, "a folder dialog was opened");
  assert.equal((await driver.findElements(restoredToast)).length, 0);
  assert.equal(await countOf(driver, "tbody tr"), 2);

  // OK (Enter): the folder dialog, then the restore there.
  const elsewhere = path.join(env.HOME, "Ailleurs");
  mkdirSync(elsewhere);
  writeFileSync(answers, `${elsewhere}\n`);
  box = await askToRestore("note.txt");
  keysInto(env, box, "Return");
  const toast = await driver.wait(located(restoredToast), 30000);
  assert.equal(await toast.getText(), `« note.txt » est restauré : ${path.join(elsewhere, "note.txt")}`);
  assert.equal(readFileSync(path.join(elsewhere, "note.txt"), "utf8"), "contenu de note.txt\n");
  await operationOver();
  await driver.wait(async () => (await countOf(driver, "tbody tr")) === 1, 10000);

  // Disguised, the box takes the disguise's title; a panic takes it off the
  // screen with the window, declined, and nothing is restored.
  await invoke(driver, "set_features", { settings: { panicHotkey: "Ctrl+Alt+J", disguise: { enabled: true, preset: "notes" } } });
  writeFileSync(answers, `${elsewhere}\n`);
  box = await askToRestore("brouillon.txt");
  assert.equal(windowTitle(env, box), "Bloc-notes");
  // The hotkey thread takes a new combination within its round: a press before
  // that reaches nobody and is made again.
  for (let press = 0; press < 5 && dialogWindow(env); press++) {
    execFileSync("xdotool", ["key", "ctrl+alt+j"], { env: { ...env, LC_ALL: "C.UTF-8" } });
    await untilX(() => !dialogWindow(env), 3000, "").catch(() => {});
  }
  assert.equal(dialogWindow(env), undefined, "the box stayed on screen after the panic");
  await driver.wait(located(By.css(".lockscreen")), 20000);
  assert.equal(readFileSync(answers, "utf8"), `${elsewhere}\n`, "a folder dialog was opened");
  assert.equal(existsSync(path.join(elsewhere, "brouillon.txt")), false);
});
