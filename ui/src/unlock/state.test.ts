import { describe, expect, it } from "vitest";
import {
  currentStep,
  initialUnlockState,
  lockoutRemaining,
  lockoutText,
  stepDotIndex,
  stepLabels,
  unlockReducer,
  type UnlockAction,
  type UnlockState,
  type UnlockStatus,
} from "./state";

const KNOW: UnlockStatus = { unlocked: false, step: "knowledge", steps: ["knowledge", "hello", "totp"], stepIndex: 0, pinAvailable: true, legacy: false, lockedUntil: 0 };
const AT_HELLO: UnlockStatus = { ...KNOW, step: "hello", helloPending: true, stepIndex: 1 };
const AT_TOTP: UnlockStatus = { ...KNOW, step: "totp", totpPending: true, stepIndex: 2 };
const OPEN: UnlockStatus = { ...KNOW, unlocked: true };

function st(over: Partial<UnlockState> = {}): UnlockState {
  return { ...initialUnlockState(KNOW, null), ...over };
}

describe("currentStep", () => {
  it.each<[UnlockStatus, string]>([
    [{ step: "hello" }, "hello"],
    [{ step: "knowledge", totpPending: true }, "knowledge"],
    [{ totpPending: true, helloPending: true }, "totp"],
    [{ helloPending: true }, "hello"],
    [{ step: "bogus" as never, helloPending: true }, "hello"],
    [{}, "knowledge"],
  ])("%j -> %s", (s, expected) => expect(currentStep(s)).toBe(expected));
});

describe("initialUnlockState", () => {
  it.each<[string, UnlockStatus, string | null, Partial<UnlockState>]>([
    ["password by default", KNOW, null, { view: "password", method: "password" }],
    ["remembered pin", KNOW, "pin", { view: "pin", method: "pin" }],
    ["remembered pin without pinAvailable", { ...KNOW, pinAvailable: false }, "pin", { view: "password", method: "password" }],
    ["remembered pin on a legacy vault", { ...KNOW, legacy: true }, "pin", { view: "password", method: "password", legacy: true }],
    ["only 'pin' selects the pin", KNOW, "pwd", { view: "password" }],
    ["status at hello", AT_HELLO, "pin", { view: "hello", hello: "waiting", stepIndex: 1, method: "pin" }],
    ["status at totp", AT_TOTP, null, { view: "totp" }],
    ["unlocked status", OPEN, null, { view: "success" }],
    ["status without steps", { unlocked: false }, null, { steps: ["knowledge"], stepIndex: 0, lockedUntil: 0, pinAvailable: false }],
    ["status with empty steps", { steps: [] }, null, { steps: ["knowledge"] }],
  ])("%s", (_n, status, last, expected) => {
    const s = initialUnlockState(status, last);
    expect(s).toMatchObject({ busy: false, notice: null, error: null, errorKey: 0, pinRefused: false, ...expected });
  });
});

type Row = [name: string, from: UnlockState, action: UnlockAction, expected: Partial<UnlockState>];

describe("unlockReducer", () => {
  it.each<Row>([
    // submit
    ["submit starts a request, clears the error, keeps the notice", st({ error: "x", notice: "n" }), { type: "submit" }, { busy: true, error: null, notice: "n" }],
    ["submit while busy changes nothing", st({ busy: true, error: "x" }), { type: "submit" }, { busy: true, error: "x" }],

    // result
    ["result at hello moves a knowledge view to hello, waiting", st({ busy: true, hello: "cancelled" }), { type: "result", status: AT_HELLO }, { view: "hello", hello: "waiting", busy: false, stepIndex: 1 }],
    ["result at totp from hello", st({ view: "hello", hello: "prompting", busy: true }), { type: "result", status: AT_TOTP }, { view: "totp", hello: "prompting", busy: false }],
    ["result at hello while on totp stays on totp", st({ view: "totp", busy: true }), { type: "result", status: AT_HELLO }, { view: "totp", busy: false }],
    ["result at knowledge while on totp falls back", st({ view: "totp", busy: true }), { type: "result", status: KNOW }, { view: "password", busy: false }],
    ["result that unlocks keeps busy", st({ busy: true }), { type: "result", status: OPEN }, { view: "success", busy: true }],
    ["result that keeps the view keeps the notice", st({ notice: "n", busy: true }), { type: "result", status: KNOW }, { view: "password", notice: "n" }],
    ["result that changes the view clears the notice", st({ notice: "n", busy: true }), { type: "result", status: AT_HELLO }, { view: "hello", notice: null }],
    ["result takes the lock-out and steps of the status", st({ busy: true }), { type: "result", status: { ...KNOW, lockedUntil: 99, steps: ["knowledge"], stepIndex: 0 } }, { lockedUntil: 99, steps: ["knowledge"] }],
    ["result on hello already prompting keeps the sub-state", st({ view: "hello", hello: "prompting" }), { type: "result", status: AT_HELLO }, { view: "hello", hello: "prompting" }],

    // fail
    ["fail shows the text and counts", st({ busy: true, errorKey: 2 }), { type: "fail", message: "Mot de passe incorrect." }, { busy: false, error: "Mot de passe incorrect.", errorKey: 3, view: "password" }],
    ["fail with a lock-out status stays on pin and takes lockedUntil", st({ view: "pin", method: "pin", busy: true }), { type: "fail", message: "Trop de tentatives. Réessayez dans 30 s.", status: { ...KNOW, lockedUntil: 130 } }, { view: "pin", lockedUntil: 130 }],
    ["fail on totp whose status is back at knowledge falls back", st({ view: "totp", busy: true }), { type: "fail", message: "Code incorrect.", status: KNOW }, { view: "password", error: "Code incorrect." }],
    ["fail on totp falls back to the pin view of the pin method", st({ view: "totp", method: "pin" }), { type: "fail", message: "x", status: KNOW }, { view: "pin" }],
    ["fail on totp still at totp stays", st({ view: "totp" }), { type: "fail", message: "Code incorrect.", status: AT_TOTP }, { view: "totp" }],
    ["fail on totp without a status stays", st({ view: "totp" }), { type: "fail", message: "x" }, { view: "totp", errorKey: 1 }],
    ["fail on recovery at knowledge keeps the recovery view", st({ view: "recovery", method: "recovery" }), { type: "fail", message: "Clé de récupération incorrecte.", status: KNOW }, { view: "recovery" }],

    // pinRefused
    ["pinRefused opens the password view with the text as notice", st({ view: "pin", method: "pin", busy: true, error: "e" }), { type: "pinRefused", message: "Code PIN refusé. Saisissez votre mot de passe." }, { view: "password", method: "password", pinRefused: true, busy: false, error: null, notice: "Code PIN refusé. Saisissez votre mot de passe.", errorKey: 1 }],
    ["pinRefused with an empty text uses the default notice", st({ view: "pin", method: "pin" }), { type: "pinRefused", message: "", status: { ...KNOW, pinAvailable: false } }, { notice: "Saisissez votre mot de passe.", pinAvailable: false }],

    // hello
    ["helloPrompt on hello prompts", st({ view: "hello", error: "x" }), { type: "helloPrompt" }, { hello: "prompting", busy: true, error: null }],
    ["helloPrompt elsewhere changes nothing", st({ view: "password" }), { type: "helloPrompt" }, { hello: "waiting", busy: false }],
    ["helloCancel shows the reason without counting", st({ view: "hello", hello: "prompting", busy: true, errorKey: 4 }), { type: "helloCancel", message: "Vérification du compte annulée.", status: AT_HELLO }, { view: "hello", hello: "cancelled", busy: false, error: "Vérification du compte annulée.", errorKey: 4 }],

    // user choices
    ["usePassword leaves the pin view", st({ view: "pin", method: "pin", error: "e", notice: "n" }), { type: "usePassword" }, { view: "password", method: "password", error: null, notice: null }],
    ["usePassword while busy does nothing", st({ view: "pin", method: "pin", busy: true }), { type: "usePassword" }, { view: "pin" }],
    ["usePin when allowed", st({ error: "e" }), { type: "usePin" }, { view: "pin", method: "pin", error: null }],
    ["usePin after a refused pin does nothing", st({ pinRefused: true }), { type: "usePin" }, { view: "password", method: "password" }],
    ["usePin without pinAvailable does nothing", st({ pinAvailable: false }), { type: "usePin" }, { view: "password" }],
    ["usePin on a legacy vault does nothing", st({ legacy: true }), { type: "usePin" }, { view: "password" }],
    ["usePin while busy does nothing", st({ busy: true }), { type: "usePin" }, { view: "password" }],
    ["recovery from password", st({ error: "e", notice: "n" }), { type: "recovery" }, { view: "recovery", method: "recovery", error: null, notice: null }],
    ["recovery from the pin view", st({ view: "pin", method: "pin" }), { type: "recovery" }, { view: "recovery" }],
    ["recovery from hello does nothing", st({ view: "hello" }), { type: "recovery" }, { view: "hello" }],
    ["recovery while busy does nothing", st({ busy: true }), { type: "recovery" }, { view: "password" }],

    // restart
    ["restart from totp comes back to the knowledge view", st({ view: "totp", busy: false, error: "e", notice: "n", errorKey: 3 }), { type: "restart", status: KNOW }, { view: "password", error: null, notice: null, errorKey: 3, hello: "waiting" }],
    ["restart keeps the pin method", st({ view: "totp", method: "pin" }), { type: "restart", status: KNOW }, { view: "pin", method: "pin" }],
    ["restart after a refused pin keeps the password", st({ view: "hello", method: "password", pinRefused: true }), { type: "restart", status: KNOW }, { view: "password", pinRefused: true }],
    ["restart turns recovery into password", st({ view: "totp", method: "recovery" }), { type: "restart", status: KNOW }, { view: "password", method: "password" }],
    ["restart resets the hello sub-state", st({ view: "hello", hello: "cancelled" }), { type: "restart", status: AT_HELLO }, { view: "hello", hello: "waiting" }],
  ])("%s", (_n, from, action, expected) => {
    expect(unlockReducer(from, action)).toMatchObject(expected);
  });

  it("after a refused pin, a restart still withholds the pin until the screen is rebuilt", () => {
    let s = st({ view: "pin", method: "pin" });
    s = unlockReducer(s, { type: "pinRefused", message: "Code PIN refusé. Saisissez votre mot de passe." });
    s = unlockReducer(s, { type: "result", status: AT_TOTP });
    s = unlockReducer(s, { type: "restart", status: KNOW });
    s = unlockReducer(s, { type: "usePin" });
    expect(s).toMatchObject({ view: "password", pinRefused: true });
    expect(initialUnlockState(KNOW, "pin").view).toBe("pin");
  });

  it("never mutates the record it is given", () => {
    const s = Object.freeze(st({ view: "pin", method: "pin" }));
    expect(() => unlockReducer(s, { type: "pinRefused", message: "x" })).not.toThrow();
    expect(s.view).toBe("pin");
  });
});

describe("step labels and dots", () => {
  it.each<[string, Partial<UnlockState>, string[], number]>([
    ["password method", { steps: ["knowledge", "hello", "totp"], stepIndex: 1, view: "hello" }, ["Mot de passe", "Vérification du compte", "Code d'authentification"], 1],
    ["pin method", { steps: ["knowledge", "totp"], method: "pin", view: "pin" }, ["Code PIN", "Code d'authentification"], 0],
    ["recovery counts as the first step", { steps: ["knowledge", "totp"], stepIndex: 1, method: "recovery", view: "recovery" }, ["Clé de récupération", "Code d'authentification"], 0],
    ["unknown step shown unchanged", { steps: ["knowledge", "face"] }, ["Mot de passe", "face"], 0],
  ])("%s", (_n, over, labels, index) => {
    const s = st(over);
    expect(stepLabels(s)).toEqual(labels);
    expect(stepDotIndex(s)).toBe(index);
  });
});

describe("lock-out", () => {
  it.each([
    [130, 100, 30],
    [100, 100, 0],
    [0, 100, 0],
    [50, 100, 0],
  ])("until %d at server second %d leaves %d s", (until, now, left) => {
    expect(lockoutRemaining(until, now)).toBe(left);
  });

  it("says the seconds left in French", () => {
    expect(lockoutText(30)).toBe("Trop de tentatives. Réessayez dans 30 s.");
  });
});
