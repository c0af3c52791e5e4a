// Starts the real quillmere under Debian's WebKitWebDriver with every folder
// in a fresh temporary home, and hands the tests a WebDriver session on it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, WebDriver, WebElementCondition } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

export const here = path.dirname(fileURLToPath(import.meta.url));
export const artifacts = path.join(here, "artifacts");

export const exe = process.env.QM_EXE;
if (!exe) throw new Error("QM_EXE must name the quillmere executable (built with QM_AUTOMATION=ON)");

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForDriver(url, child) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error("WebKitWebDriver did not start");
}

// A fresh home: HOME, APPDATA, LOCALAPPDATA and every XDG folder inside it.
export function freshHome() {
  const root = mkdtempSync(path.join(tmpdir(), "qm-e2e-"));
  const env = {
    HOME: path.join(root, "home"),
    APPDATA: path.join(root, "appdata"),
    LOCALAPPDATA: path.join(root, "localappdata"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    XDG_STATE_HOME: path.join(root, "state"),
    XDG_RUNTIME_DIR: path.join(root, "runtime"),
    TMPDIR: path.join(root, "tmp"),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return { root, env };
}

// `prepare(env)` runs once the home exists and before the program starts
// (e.g. to make a vault there through qm-invoke).
export async function startApp(extraEnv = {}, { binary = exe, sessionTimeoutMs = 60000, prepare, args = [] } = {}) {
  const home = freshHome();
  const env = { ...process.env, ...home.env, NO_AT_BRIDGE: "1", GTK_A11Y: "none", ...extraEnv };
  if (prepare) {
    try {
      await prepare(env);
    } catch (e) {
      rmSync(home.root, { recursive: true, force: true });
      throw e;
    }
  }
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const driverLog = [];
  // Its own process group, so that the program it launches goes with it.
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  const killAll = () => {
    try {
      process.kill(-driverProc.pid, "SIGKILL");
    } catch {
      // already gone
    }
    driverProc.stdout.destroy();
    driverProc.stderr.destroy();
  };
  driverProc.stdout.on("data", (d) => driverLog.push(d.toString()));
  driverProc.stderr.on("data", (d) => driverLog.push(d.toString()));
  await waitForDriver(url, driverProc);
  const capabilities = {
    "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
  };
  let driver;
  try {
    // A build without QM_AUTOMATION never answers: fail instead of waiting.
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`no WebDriver session with ${binary} (built with QM_AUTOMATION=ON?)`)),
        sessionTimeoutMs,
      );
    });
    try {
      const candidate = WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
      await Promise.race([candidate.getSession(), timeout]);
      driver = candidate;
    } finally {
      clearTimeout(timer);
    }
  } catch (e) {
    killAll();
    rmSync(home.root, { recursive: true, force: true });
    throw new Error(`${e.message}\n${driverLog.join("")}`);
  }
  await driver.manage().setTimeouts({ script: 15000 });
  return {
    driver,
    env,
    home,
    async stop() {
      try {
        await driver.quit();
      } catch {
        // the window may already be gone
      }
      killAll();
      await sleep(200);
      rmSync(home.root, { recursive: true, force: true });
    },
  };
}

// Posts one bridge message from the page and returns {ok, value | error}.
export async function post(driver, message) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.qm.postMessage(arguments[0]).then(
       (value) => done({ ok: true, value }),
       (e) => done({ ok: false, error: e && e.message !== undefined ? e.message : String(e) }));`,
    message,
  );
}

// Calls a command through the page's bridge and answers its value; a refusal fails the test.
export async function invoke(driver, cmd, args = {}) {
  const answer = await post(driver, { type: "invoke", cmd, args });
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer.value;
}

// Counted inside the page: a WebDriver handle to a node that is being removed
// goes stale in the middle of a query.
export const countOf = (driver, selector) =>
  driver.executeScript("return document.querySelectorAll(arguments[0]).length", selector);
export const countOfXPath = (driver, xpath) =>
  driver.executeScript(
    "return document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null).snapshotLength",
    xpath,
  );

// What WebKitWebDriver answers when a node it found was removed before it
// could hand it over; asking again settles it.
const removedMidQuery = (e) =>
  e?.name === "StaleElementReferenceError" || /Could not parse element info/.test(e?.message ?? "");

// A wait's condition that counts a node removed in the middle of its queries
// as "not yet" instead of failing the wait.
export const despiteRemoval = (condition) => async (driver) => {
  try {
    return await condition(driver);
  } catch (e) {
    if (removedMidQuery(e)) return null;
    throw e;
  }
};

// until.elementLocated, asked again when the page removed a found node in the
// middle of the query.
export const located = (locator) =>
  new WebElementCondition(
    `for element to be located ${locator}`,
    despiteRemoval(async (driver) => (await driver.findElements(locator))[0]),
  );

// A button by its whole visible text.
export const button = (text) => By.xpath(`.//button[normalize-space(.)=${JSON.stringify(text)}]`);

// The unlock screen leaves with an animation; wait until the vault window
// alone is there.
export async function vaultWindowSettled(driver) {
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 60000);
  await driver.wait(
    () =>
      driver.executeScript(
        `return !document.querySelector(".lockscreen")
           && document.getAnimations().every((a) => a.playState !== "running")`,
      ),
    20000,
    "the vault window did not settle",
  );
}

export async function saveScreenshot(driver, name) {
  mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, name);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  return file;
}

// Sets up a vault with `password` through `call`, any function that sends one
// command and answers {ok, value | error} (withInvoke's, or the page bridge
// through post); a refusal fails the test. Answers the recovery key.
export async function setUpVault(call, password) {
  const begun = await call("setup_begin", { password });
  assert.ok(begun.ok, begun.error);
  const confirmed = await call("setup_confirm", { recovery: begun.value });
  assert.ok(confirmed.ok, confirmed.error);
  return begun.value;
}

// Runs the headless host qm-invoke in `env` (e.g. in a test's prepare step)
// and hands `script` a function that sends one request and resolves to its
// answer, {ok, value | error}.
export async function withInvoke(env, script) {
  const child = spawn(path.join(path.dirname(exe), "tests", "tools", "qm-invoke"), [], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => {
    const msg = JSON.parse(line);
    if (msg.event === undefined) waiting.shift()(msg);
  });
  const call = (cmd, args = {}) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(JSON.stringify({ cmd, args }) + "\n");
    });
  try {
    await script(call);
  } finally {
    child.stdin.end();
    await new Promise((resolve) => child.on("close", resolve));
  }
}

// Keys pressed on the X server, into the program's window, as a person would.
export function pressKeys(env, ...keys) {
  const x = { ...env, LC_ALL: "C.UTF-8" };
  const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "Quillmere"], { env: x, encoding: "utf8" })
    .split("\n")
    .filter(Boolean);
  assert.ok(ids.length > 0, "no window named Quillmere on the display");
  execFileSync("xdotool", ["windowfocus", "--sync", ids[0]], { env: x });
  for (const k of keys) execFileSync("xdotool", ["key", "--delay", "30", k], { env: x });
}

// The program's GTK dialog on screen (a shown window that stands over
// another), or undefined. Asked of the X server only: while the page waits on
// one of its own questions, WebDriver gets no answer from it.
export function dialogWindow(env) {
  const x = { ...env, LC_ALL: "C.UTF-8" };
  try {
    const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "."], { env: x, encoding: "utf8" })
      .split("\n")
      .filter(Boolean);
    return ids.find((id) => /WM_TRANSIENT_FOR\(WINDOW\)/.test(execFileSync("xprop", ["-id", id], { env: x, encoding: "utf8" })));
  } catch {
    // nothing shown, or a window gone between the search and its properties
    return undefined;
  }
}

// Keys pressed into one window of the program (a dialog), as a person would.
export function keysInto(env, id, ...keys) {
  const x = { ...env, LC_ALL: "C.UTF-8" };
  execFileSync("xdotool", ["windowfocus", "--sync", id], { env: x });
  for (const k of keys) execFileSync("xdotool", ["key", "--delay", "30", k], { env: x });
}

// A window's title as the X server holds it.
export function windowTitle(env, id) {
  const props = execFileSync("xprop", ["-id", id, "_NET_WM_NAME"], { env: { ...env, LC_ALL: "C.UTF-8" }, encoding: "utf8" });
  return props.match(/^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$/m)?.[1];
}

// Waits, without asking the page anything, until `check` answers something.
export async function untilX(check, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(what);
    await sleep(100);
  }
}

export const focused = (driver) =>
  driver.executeScript(
    `const a = document.activeElement;
     return a ? { tag: a.tagName, text: (a.textContent || "").trim(), label: a.getAttribute("aria-label") } : null;`,
  );

export { sleep };
