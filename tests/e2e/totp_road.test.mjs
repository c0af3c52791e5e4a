// The TOTP step in the real window: a vault with TOTP is prepared through
// qm-invoke on the same folders, then the password and a code computed here
// from the enrolled secret open it.
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { after, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { located, post, saveScreenshot, setUpVault, startApp, withInvoke } from "./harness.mjs";

const PASSWORD = "Sentier-Brume-83!";

function base32Decode(text) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = 0;
  let acc = 0;
  const out = [];
  for (const c of text.replace(/=+$/, "")) {
    acc = (acc << 5) | alphabet.indexOf(c);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((acc >> bits) & 0xff);
    }
  }
  return Buffer.from(out);
}

// RFC 6238 with SHA-1, 30-second steps, 6 digits: what an authenticator shows.
function totpCode(secret, unixSeconds = Date.now() / 1000) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(unixSeconds / 30)));
  const mac = createHmac("sha1", secret).update(counter).digest();
  const off = mac[19] & 0x0f;
  const bin = mac.readUInt32BE(off) & 0x7fffffff;
  return String(bin % 1000000).padStart(6, "0");
}

let app;
after(async () => {
  if (app) await saveScreenshot(app.driver, "totp-road-final.png").catch(() => {});
  await app?.stop();
});

test("password, then a code from the authenticator, opens a vault with TOTP", async () => {
  let secret;
  app = await startApp({}, {
    prepare: (env) =>
      withInvoke(env, async (call) => {
        await setUpVault(call, PASSWORD);
        const setup = await call("totp_setup");
        assert.ok(setup.ok, setup.error);
        secret = base32Decode(setup.value.secret);
        const enabled = await call("totp_enable", { code: totpCode(secret) });
        assert.ok(enabled.ok, enabled.error);
        assert.equal(enabled.value.length, 10);
      }),
  });
  const { driver } = app;

  // The presence prompt of this desktop (PAM behind a GTK dialog) is there.
  const hello = await post(driver, { type: "invoke", cmd: "hello_status", args: {} });
  assert.deepEqual(hello, { ok: true, value: { availability: "available", enabled: false } });

  const field = await driver.wait(
    located(By.css('.lockscreen input[placeholder="Mot de passe maître"]')),
    30000,
  );
  await field.sendKeys(PASSWORD, Key.ENTER);
  const codeField = await driver.wait(
    located(By.css('.lockscreen input[aria-label="Code d\'authentification"]')),
    60000,
  );
  await saveScreenshot(driver, "totp-step.png");

  // A wrong code is refused and the step waits for another.
  const right = totpCode(secret);
  const wrong = right === "000000" ? "111111" : "000000";
  await codeField.sendKeys(wrong);
  await driver.wait(located(By.css(".lockscreen .error")), 20000);
  assert.equal(await driver.findElement(By.css(".lockscreen .error")).getText(), "Code incorrect.");

  const again = await driver.wait(
    located(By.css('.lockscreen input[aria-label="Code d\'authentification"]')),
    10000,
  );
  await driver.wait(until.elementIsEnabled(again), 10000);
  await again.clear();
  await again.sendKeys(totpCode(secret));
  await driver.wait(located(By.css('[data-testid="vault-window"]')), 30000);
  await saveScreenshot(driver, "totp-unlocked.png");
});
