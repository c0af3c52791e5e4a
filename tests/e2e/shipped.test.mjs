// The program as shipped has no automation: started by WebKitWebDriver it
// never gives a session, so nothing can drive its page from outside.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { exe, startApp } from "./harness.mjs";

const shipped = path.join(path.dirname(exe), "tests", "e2e", "quillmere-shipped");

test("the shipped build refuses WebDriver automation", async () => {
  await assert.rejects(startApp({}, { binary: shipped, sessionTimeoutMs: 20000 }), /no WebDriver session/);
});
