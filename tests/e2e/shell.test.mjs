// The real window: the page served from the embedded assets, the bridge to
// the real core, the policy, and the hand-over from a second launch.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { exe, located, post, saveScreenshot, startApp } from "./harness.mjs";

describe("main window", () => {
  let app;
  let driver;

  before(async () => {
    // The first status answer waits for the test, so the page's state
    // before it can be seen.
    app = await startApp({ QM_E2E_HOLD_STATUS: "1" });
    driver = app.driver;
  });

  after(async () => {
    if (driver) await saveScreenshot(driver, "main-window-final.png").catch(() => {});
    await app?.stop();
  });

  test("first start shows the empty lock screen, then the set-up screen from a real status", async () => {
    const lock = await driver.wait(located(By.css(".lockscreen")), 15000);
    assert.equal(await lock.getAttribute("aria-busy"), "true");
    assert.equal(await driver.executeScript("return arguments[0].innerHTML", lock), "");
    assert.equal((await driver.findElements(By.css('[data-testid="setup-wizard"]'))).length, 0);
    await saveScreenshot(driver, "main-window-before-status.png");

    assert.deepEqual(await post(driver, { type: "e2e-release" }), { ok: true, value: null });
    await driver.wait(located(By.css('[data-testid="setup-wizard"]')), 15000);
    const status = await post(driver, { type: "invoke", cmd: "status", args: {} });
    assert.equal(status.ok, true);
    assert.equal(status.value.initialized, false);
    assert.equal(status.value.unlocked, false);
    await saveScreenshot(driver, "main-window.png");
  });

  test("the window opens at 1100 x 720 and cannot be made smaller than 820 x 560", async () => {
    const win = driver.manage().window();
    const opened = await win.getRect();
    assert.equal(opened.width, 1100);
    assert.equal(opened.height, 720);
    await win.setRect({ width: 400, height: 300 });
    const shrunk = await win.getRect();
    assert.ok(shrunk.width >= 820 && shrunk.height >= 560, JSON.stringify(shrunk));
    await win.setRect({ width: 1100, height: 720 });
  });

  test('"qm-locked" makes the page read the status again', async () => {
    await driver.executeScript(`
      const handler = window.webkit.messageHandlers.qm;
      // Held, so that the wrapper carrying the spy is not collected and replaced.
      window.__qmHandler = handler;
      const original = handler.postMessage.bind(handler);
      window.__qmCalls = [];
      handler.postMessage = (msg) => { window.__qmCalls.push(msg); return original(msg); };`);
    const lock = await post(driver, { type: "invoke", cmd: "lock", args: {} });
    assert.equal(lock.ok, true, lock.error);
    await driver.wait(
      async () =>
        driver.executeScript(
          "return window.__qmCalls.some((m) => m.type === 'invoke' && m.cmd === 'status')",
        ),
      10000,
      "the page did not call status after qm-locked",
    );
  });

  test("the version query answers 0.8.0; other shell calls are refused", async () => {
    assert.deepEqual(await post(driver, { type: "version" }), { ok: true, value: "0.8.0" });
    assert.deepEqual(await post(driver, { type: "listen", event: "qm-locked" }), { ok: true, value: null });
    const refused = [
      [{ type: "window.setTitle", title: "x" }, "appel non autorisé : window.setTitle"],
      [{ type: "dialog.open" }, "appel non autorisé : dialog.open"],
      [{ type: "notification.notify", title: "x" }, "appel non autorisé : notification.notify"],
      [{ type: "e2e-unknown" }, "appel non autorisé : e2e-unknown"],
      ["status", "appel non autorisé : message illisible"],
      [{ type: "invoke", cmd: "status", args: [1] }, "appel non autorisé : arguments illisibles"],
    ];
    for (const [message, text] of refused) {
      assert.deepEqual(await post(driver, message), { ok: false, error: text }, JSON.stringify(message));
    }
    // The program's own commands pass to the dispatcher, whose failure text
    // reaches the page unchanged.
    const unknown = await post(driver, { type: "invoke", cmd: "no_such_command", args: {} });
    assert.equal(unknown.ok, false);
    assert.match(unknown.error, /no_such_command/);
  });

  test("the policy blocks an inline script", async () => {
    // An allowed inline script would run as it is inserted, so by the time
    // the violation is reported it would have run.
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      document.addEventListener(
        "securitypolicyviolation",
        (e) => done({ ran: window.__inlineRan === true, violation: e.violatedDirective }),
        { once: true },
      );
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true;";
      document.body.appendChild(s);`);
    assert.equal(result.ran, false);
    assert.match(String(result.violation), /script-src/);
  });

  test("the page cannot be navigated away from its own scheme", async () => {
    const before = await driver.getCurrentUrl();
    await driver.executeScript("window.location.href = 'https://example.invalid/'");
    // The shell hears the page in order: a bridge call made after the
    // navigation is answered only once the navigation was decided.
    assert.deepEqual(await post(driver, { type: "version" }), { ok: true, value: "0.8.0" });
    assert.equal(await driver.getCurrentUrl(), before);
    assert.match(before, /^quillmere:\/\/app\//);
  });

  test("a second launch hands over a relative path resolved in its own folder", async () => {
    const work = path.join(app.home.root, "elsewhere");
    mkdirSync(work);
    writeFileSync(path.join(work, "note.txt"), "x");
    await driver.executeScript(`
      window.__qmEvents = [];
      const dispatch = window.__qmDispatch;
      window.__qmDispatch = (event, payload) => { window.__qmEvents.push(event); dispatch?.(event, payload); };`);

    const launch = async (args) => {
      const second = spawn(exe, args, { cwd: work, env: app.env });
      return new Promise((resolve) => second.on("exit", resolve));
    };
    // Nothing that names an existing path: no event. The next launch's event
    // comes after anything this one could have sent, so it is the barrier.
    assert.equal(await launch(["--minimized", "missing.txt"]), 0);
    assert.equal(await launch(["--minimized", "note.txt", "missing.txt"]), 0);

    await driver.wait(
      async () => driver.executeScript("return window.__qmEvents.includes('qm-paths-pending')"),
      10000,
      '"qm-paths-pending" never reached the page',
    );
    assert.deepEqual(await driver.executeScript("return window.__qmEvents"), ["qm-paths-pending"]);
    const taken = await post(driver, { type: "invoke", cmd: "take_pending_paths", args: {} });
    assert.equal(taken.ok, true, taken.error);
    assert.deepEqual(taken.value, [path.join(work, "note.txt")]);
    assert.ok(statSync(taken.value[0]).isFile());
    assert.ok(!existsSync(path.join(process.cwd(), "note.txt")));
  });
});
