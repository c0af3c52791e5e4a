import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "../test/fakeBridge";
import { statusReport } from "../test/status";
import { setMotionAttribute } from "../test/motion";
import type { StatusReport } from "../types";

const bridge = makeFakeBridge();
vi.mock("../bridge", () => bridge);
const { UnlockScreen } = await import("./UnlockScreen");
const { HELLO_UNAVAILABLE } = await import("../unlock/useHelloPrompt");

const T = 1_800_000_000;
const KNOW = statusReport({ now: T, pinAvailable: true });
const PIN_REFUSED = "Code PIN refusé. Saisissez votre mot de passe.";

let focused = true;

beforeEach(() => {
  setMotionAttribute("off");
  focused = true;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  bridge.calls.length = 0;
  bridge.on("get_appearance", { enabled: false, preset: "calculator" });
  bridge.on("status", KNOW);
});

afterEach(() => {
  vi.useRealTimers();
  setMotionAttribute(null);
});

async function flush() {
  await act(async () => {});
}

async function mount(status: StatusReport = KNOW) {
  const onDone = vi.fn();
  const r = render(<UnlockScreen status={status} onDone={onDone} />);
  await flush();
  return { ...r, onDone };
}

const sent = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd);
const errorLine = (c: HTMLElement) => c.querySelector(".lock-err")!.textContent;
const view = (c: HTMLElement) => c.querySelector(".lockscreen")!.getAttribute("data-view");

async function type(label: string, value: string) {
  await act(async () => {
    fireEvent.change(screen.getByLabelText(label), { target: { value } });
  });
}

describe("password view", () => {
  it("sends the password, remembers the method and empties the field", async () => {
    bridge.on("unlock", statusReport({ unlocked: true }));
    const { container } = await mount();
    expect(screen.getByRole("heading", { name: "Déverrouiller Quillmere" })).toBeInTheDocument();
    await type("Mot de passe maître", "secret");
    await act(async () => fireEvent.keyDown(screen.getByLabelText("Mot de passe maître"), { key: "Enter" }));
    expect(sent("unlock")).toEqual([{ cmd: "unlock", args: { password: "secret" } }]);
    expect(localStorage.getItem("qm-last-method")).toBe("pwd");
    expect(view(container)).toBe("success");
  });

  it("shows the core's text unchanged, re-reads the status and stores nothing", async () => {
    bridge.fail("unlock", new Error("Mot de passe incorrect."));
    const { container } = await mount();
    await type("Mot de passe maître", "faux");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Déverrouiller" })));
    expect(errorLine(container)).toBe("Mot de passe incorrect.");
    expect(sent("status")).toHaveLength(1);
    expect(screen.getByLabelText("Mot de passe maître")).toHaveValue("");
    expect(screen.getByLabelText("Mot de passe maître")).toHaveClass("shake-red");
    expect(localStorage.getItem("qm-last-method")).toBeNull();
  });

  it("sends nothing for an empty field and disables the button", async () => {
    await mount();
    expect(screen.getByRole("button", { name: "Déverrouiller" })).toBeDisabled();
    await act(async () => fireEvent.keyDown(screen.getByLabelText("Mot de passe maître"), { key: "Enter" }));
    expect(sent("unlock")).toHaveLength(0);
  });

  it("a second submit while a request runs sends nothing", async () => {
    const held = bridge.hold("unlock");
    await mount();
    await type("Mot de passe maître", "secret");
    const field = screen.getByLabelText("Mot de passe maître");
    act(() => {
      fireEvent.keyDown(field, { key: "Enter" });
      fireEvent.keyDown(field, { key: "Enter" });
    });
    expect(sent("unlock")).toHaveLength(1);
    await act(async () => held.resolve(KNOW));
  });

  it("shows the legacy note and no PIN link on the older vault", async () => {
    await mount(statusReport({ now: T, legacy: true, pinAvailable: true }));
    expect(screen.getByText(/Mise à jour 0\.4\.0 : saisissez une fois/)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Utiliser le code PIN" })).toBeNull();
  });
});

describe("lock-out countdown on the core's clock", () => {
  it("counts from 30 whatever the page clock says and gives the controls back after", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date("2001-01-01T00:00:00Z")); // far from the core's clock
    const { container } = await mount(statusReport({ now: T, lockedUntil: T + 30 }));
    expect(errorLine(container)).toBe("Trop de tentatives. Réessayez dans 30 s.");
    expect(screen.getByLabelText("Mot de passe maître")).toBeDisabled();
    act(() => vi.advanceTimersByTime(10_000));
    expect(errorLine(container)).toBe("Trop de tentatives. Réessayez dans 20 s.");
    act(() => vi.advanceTimersByTime(20_000));
    expect(errorLine(container)).toBe("");
    expect(screen.getByLabelText("Mot de passe maître")).toBeEnabled();
    expect(bridge.calls.filter((c) => c.cmd !== "get_appearance")).toHaveLength(0);
  });

  it.each([
    [
      "Enter in the password field",
      null,
      "unlock",
      async () => {
        await type("Mot de passe maître", "secret");
        await act(async () => fireEvent.keyDown(screen.getByLabelText("Mot de passe maître"), { key: "Enter" }));
      },
    ],
    ["six digits in the PIN field", "pin", "unlock_pin", () => type("Code PIN", "123456")],
  ])("%s sends nothing while it lasts", async (_n, method, cmd, submit) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    if (method) localStorage.setItem("qm-last-method", method);
    await mount(statusReport({ now: T, lockedUntil: T + 30, pinAvailable: true }));
    await submit();
    expect(sent(cmd)).toHaveLength(0);
  });

  it("starts at once when a failure's re-read status brings a lock-out", async () => {
    bridge.fail("unlock", "Mot de passe incorrect.");
    bridge.on("status", statusReport({ now: T + 5, lockedUntil: T + 65 }));
    const { container } = await mount();
    await type("Mot de passe maître", "faux");
    await act(async () => fireEvent.keyDown(screen.getByLabelText("Mot de passe maître"), { key: "Enter" }));
    expect(errorLine(container)).toBe("Trop de tentatives. Réessayez dans 60 s.");
  });
});

describe("PIN view", () => {
  beforeEach(() => localStorage.setItem("qm-last-method", "pin"));

  it.each([
    ["digits with letters between", "1a2b3c4d5e6", "123456"],
    ["seven pasted digits", "1234567", "123456"],
  ])("%s submit the first six digits at once", async (_n, typed, pin) => {
    bridge.on("unlock_pin", statusReport({ unlocked: true }));
    await mount();
    await type("Code PIN", typed);
    expect(sent("unlock_pin")).toEqual([{ cmd: "unlock_pin", args: { pin } }]);
    expect(localStorage.getItem("qm-last-method")).toBe("pin");
  });

  it("keeps only digits and waits for the sixth", async () => {
    await mount();
    await type("Code PIN", "12ab3");
    expect(screen.getByLabelText("Code PIN")).toHaveValue("123");
    expect(sent("unlock_pin")).toHaveLength(0);
  });

  it("a lock-out failure keeps the PIN view, empties the cells and counts down from 30", async () => {
    bridge.fail("unlock_pin", "Trop de tentatives. Réessayez dans 30 s.");
    bridge.on("status", statusReport({ now: T, lockedUntil: T + 30, pinAvailable: true }));
    const { container } = await mount();
    await type("Code PIN", "123456");
    expect(view(container)).toBe("pin");
    expect(screen.getByLabelText("Code PIN")).toHaveValue("");
    expect(container.querySelectorAll(".pin-dot")).toHaveLength(0);
    expect(errorLine(container)).toBe("Trop de tentatives. Réessayez dans 30 s.");
  });

  it("a refused PIN opens the password view with the notice and withdraws the PIN", async () => {
    bridge.fail("unlock_pin", PIN_REFUSED);
    const { container } = await mount();
    await type("Code PIN", "123456");
    expect(view(container)).toBe("password");
    expect(screen.getByRole("status")).toHaveTextContent(PIN_REFUSED);
    expect(screen.queryByRole("button", { name: "Utiliser le code PIN" })).toBeNull();
    expect(errorLine(container)).toBe("");
    expect(localStorage.getItem("qm-last-method")).toBe("pin");
  });

  it("shows six dots while the request runs", async () => {
    const held = bridge.hold("unlock_pin");
    const { container } = await mount();
    await type("Code PIN", "123456");
    expect(container.querySelectorAll(".pin-dot")).toHaveLength(6);
    expect(screen.getByRole("status", { name: "Vérification" })).toBeInTheDocument();
    await act(async () => held.resolve(KNOW));
  });

  it("'Utiliser le mot de passe maître' goes back to the password", async () => {
    const { container } = await mount();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Utiliser le mot de passe maître" })));
    expect(view(container)).toBe("password");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Utiliser le code PIN" })));
    expect(view(container)).toBe("pin");
  });

  it("a remembered PIN is not offered when the status says it is unavailable", async () => {
    const { container } = await mount(statusReport({ now: T, pinAvailable: false }));
    expect(view(container)).toBe("password");
  });
});

describe("TOTP view", () => {
  const AT_TOTP = statusReport({ now: T, step: "totp", totpPending: true, steps: ["knowledge", "totp"], stepIndex: 1 });

  it("sends six digits at once", async () => {
    bridge.on("unlock_totp", statusReport({ unlocked: true }));
    await mount(AT_TOTP);
    await type("Code d'authentification", "123456");
    expect(sent("unlock_totp")).toEqual([{ cmd: "unlock_totp", args: { code: "123456" } }]);
  });

  it("waits for Enter or 'Valider' with a backup code and strips spaces and punctuation", async () => {
    bridge.on("unlock_totp", statusReport({ unlocked: true }));
    await mount(AT_TOTP);
    await type("Code d'authentification", "ab c.d-ef_gh");
    expect(screen.getByLabelText("Code d'authentification")).toHaveValue("abcd-efgh");
    expect(sent("unlock_totp")).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Valider" })));
    expect(sent("unlock_totp")).toEqual([{ cmd: "unlock_totp", args: { code: "abcd-efgh" } }]);
  });

  it("an answer still at the TOTP step shows 'Code incorrect.' and empties the field", async () => {
    bridge.on("unlock_totp", AT_TOTP);
    bridge.on("status", AT_TOTP);
    const { container } = await mount(AT_TOTP);
    await type("Code d'authentification", "000000");
    expect(errorLine(container)).toBe("Code incorrect.");
    expect(screen.getByLabelText("Code d'authentification")).toHaveValue("");
    expect(view(container)).toBe("totp");
  });

  it("shows the step dots, and none during the success view", async () => {
    bridge.on("unlock_totp", statusReport({ unlocked: true, steps: ["knowledge", "totp"], stepIndex: 1 }));
    const { container } = await mount(AT_TOTP);
    expect(screen.getByRole("group", { name: "Étape 2 sur 2" })).toHaveTextContent("Étape 2/2 · Code d'authentification");
    expect(container.querySelectorAll(".step-dot.done")).toHaveLength(1);
    expect(container.querySelectorAll(".step-dot.current")).toHaveLength(1);
    setMotionAttribute(null); // keep the success view on screen
  });

  it("'Recommencer' drops the step and returns to the knowledge view", async () => {
    bridge.on("cancel_totp", KNOW);
    const { container } = await mount(AT_TOTP);
    await type("Code d'authentification", "12");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Recommencer" })));
    expect(sent("cancel_totp")).toHaveLength(1);
    expect(view(container)).toBe("password");
  });

  it("a failed restart changes nothing", async () => {
    bridge.fail("cancel_totp", "panne");
    const { container } = await mount(AT_TOTP);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Recommencer" })));
    expect(view(container)).toBe("totp");
    expect(errorLine(container)).toBe("");
  });
});

describe("recovery view", () => {
  async function openRecovery() {
    const r = await mount();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Mot de passe oublié ?" })));
    return r;
  }

  it.each([
    ["nothing typed", "", "", "", false, null],
    ["a key alone", "K", "", "", false, "Saisissez un nouveau mot de passe d'au moins 12 caractères."],
    ["an 11-character password", "K", "Abcdefgh12!", "Abcdefgh12!", false, "Nouveau mot de passe trop court : 12 caractères au moins."],
    ["a 12-character password not yet confirmed", "K", "Abcdefgh123!", "", false, "Confirmez le nouveau mot de passe."],
    ["two different passwords", "K", "Abcdefgh123!", "Abcdefgh123?", false, "Les deux mots de passe ne sont pas identiques."],
    ["an empty key", "", "Abcdefgh123!", "Abcdefgh123!", false, "Saisissez la clé de récupération."],
    ["a key and two equal 12-character passwords", "K", "Abcdefgh123!", "Abcdefgh123!", true, null],
  ])("'Valider' with %s: enabled %s, and the reason it is not", async (_n, key, p1, p2, enabled, why) => {
    const { container } = await openRecovery();
    await type("Clé de récupération", key);
    await type("Nouveau mot de passe", p1);
    await type("Confirmer", p2);
    const valider = screen.getByRole("button", { name: "Valider" });
    expect(valider.hasAttribute("disabled")).toBe(!enabled);
    const hint = container.querySelector(".field-hint");
    expect(hint?.textContent ?? null).toBe(why);
    if (why) expect(valider).toHaveAccessibleDescription(why);
  });

  it("upper-cases the key and sends it with the new password; a failure keeps the fields", async () => {
    bridge.fail("recover", "Clé de récupération incorrecte.");
    const { container } = await openRecovery();
    expect(screen.getByRole("heading", { name: "Récupération" })).toBeInTheDocument();
    await type("Clé de récupération", "abcd-efgh");
    expect(screen.getByLabelText("Clé de récupération")).toHaveValue("ABCD-EFGH");
    await type("Nouveau mot de passe", "Abcdefgh123!");
    await type("Confirmer", "Abcdefgh123!");
    await act(async () => fireEvent.keyDown(screen.getByLabelText("Confirmer"), { key: "Enter" }));
    expect(sent("recover")).toEqual([{ cmd: "recover", args: { recovery: "ABCD-EFGH", newPassword: "Abcdefgh123!" } }]);
    expect(errorLine(container)).toBe("Clé de récupération incorrecte.");
    expect(screen.getByLabelText("Clé de récupération")).toHaveValue("ABCD-EFGH");
    expect(view(container)).toBe("recovery");
  });
});

describe("account verification view", () => {
  const AT_HELLO = statusReport({ now: T, step: "hello", helloPending: true, steps: ["knowledge", "hello"], stepIndex: 1 });

  it("prompts by itself when the page has attention, and moves on when verified", async () => {
    bridge.on("hello_status", { availability: "available", enabled: true });
    bridge.on("unlock_hello", statusReport({ unlocked: true }));
    const { container } = await mount(AT_HELLO);
    expect(sent("unlock_hello")).toHaveLength(1);
    expect(view(container)).toBe("success");
  });

  it("in the background asks to come back, then prompts when the window gets the focus", async () => {
    focused = false;
    bridge.on("hello_status", { availability: "available", enabled: true });
    const held = bridge.hold("unlock_hello");
    await mount(AT_HELLO);
    expect(screen.getByText("Revenez sur Quillmere pour poursuivre la vérification du compte.")).toBeInTheDocument();
    expect(sent("unlock_hello")).toHaveLength(0);
    focused = true;
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(sent("unlock_hello")).toHaveLength(1);
    expect(screen.getByRole("status", { name: "Vérification du compte en attente" })).toBeInTheDocument();
    await act(async () => held.resolve(AT_HELLO));
  });

  it("a dismissed prompt says so and does not prompt again until 'Réessayer'", async () => {
    bridge.on("hello_status", { availability: "available", enabled: true });
    bridge.on("unlock_hello", AT_HELLO);
    const { container } = await mount(AT_HELLO);
    expect(errorLine(container)).toBe("Vérification du compte annulée.");
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(sent("unlock_hello")).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Réessayer" })));
    expect(sent("unlock_hello")).toHaveLength(2);
  });

  it("while the dialog is open says what it asks; refused passwords read as such, not as a cancel", async () => {
    const REFUSED = "Mot de passe du compte refusé 3 fois : la vérification du compte n'a pas abouti.";
    bridge.on("hello_status", { availability: "available", enabled: true });
    bridge.on("status", AT_HELLO);
    const held = bridge.hold("unlock_hello");
    const { container } = await mount(AT_HELLO);
    expect(
      screen.getByText("Saisissez le mot de passe de votre compte dans la fenêtre ouverte au-dessus de Quillmere."),
    ).toBeInTheDocument();
    await act(async () => held.reject(REFUSED));
    expect(errorLine(container)).toBe(REFUSED);
    expect(screen.getByRole("button", { name: "Réessayer" })).toBeEnabled();
  });

  it("an unusable account verification shows the text with 'Réessayer' disabled; the ways out still work", async () => {
    bridge.on("hello_status", { availability: "available", enabled: false });
    bridge.on("cancel_totp", KNOW);
    const { container } = await mount(AT_HELLO);
    expect(errorLine(container)).toBe(HELLO_UNAVAILABLE);
    expect(screen.getByRole("button", { name: "Réessayer" })).toBeDisabled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Mot de passe oublié ?" })));
    expect(sent("cancel_totp")).toHaveLength(1);
    expect(view(container)).toBe("recovery");
  });

  it("a failed availability query shows the cancelled panel with the failure text", async () => {
    bridge.fail("hello_status", "Vérification du compte impossible : service absent.");
    const { container } = await mount(AT_HELLO);
    expect(errorLine(container)).toBe("Vérification du compte impossible : service absent.");
    expect(screen.getByRole("button", { name: "Réessayer" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Recommencer" })).toBeEnabled();
  });

  it("a refusal while hidden shows the reason and no prompt starts when the window comes back", async () => {
    bridge.on("hello_status", { availability: "available", enabled: true });
    bridge.fail("unlock_hello", "Quillmere est masqué : la vérification du compte sera proposée à son retour.");
    bridge.on("status", AT_HELLO);
    const { container } = await mount(AT_HELLO);
    expect(errorLine(container)).toBe("Quillmere est masqué : la vérification du compte sera proposée à son retour.");
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    expect(sent("unlock_hello")).toHaveLength(1);
  });

  it("a restart while the account verification request runs sends nothing", async () => {
    bridge.on("hello_status", { availability: "available", enabled: true });
    bridge.on("unlock_hello", AT_HELLO);
    await mount(AT_HELLO);
    const held = bridge.hold("unlock_hello");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Réessayer" })));
    // The prompting panel has no restart link; the hello failure road has it.
    expect(screen.queryByRole("button", { name: "Recommencer" })).toBeNull();
    expect(sent("cancel_totp")).toHaveLength(0);
    await act(async () => held.resolve(AT_HELLO));
    bridge.on("cancel_totp", KNOW);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Recommencer" })));
    expect(sent("cancel_totp")).toHaveLength(1);
  });
});

describe("success", () => {
  it("with motion off hands over to the frame at once", async () => {
    const { onDone } = await mount(statusReport({ now: T, unlocked: true }));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("hides head, dots and error line and keeps busy", async () => {
    setMotionAttribute(null);
    const { container, onDone, unmount } = await mount(statusReport({ now: T, unlocked: true, steps: ["knowledge", "totp"] }));
    expect(container.querySelector(".lockbox")).toHaveClass("is-ok");
    expect(container.querySelector(".lock-head")).toBeNull();
    expect(container.querySelector(".steps")).toBeNull();
    expect(container.querySelector(".lock-err")).toBeNull();
    expect(screen.getByText("Accès autorisé")).toBeInTheDocument();
    unmount();
    expect(onDone).not.toHaveBeenCalled();
  });
});

describe("disguise cover", () => {
  it("covers the screen until five counted clicks, then shows the preset's head", async () => {
    bridge.on("get_appearance", { enabled: true, preset: "calculator" });
    const { container } = await mount();
    const keys = container.querySelectorAll(".disguise-calc-key");
    expect(keys).toHaveLength(12);
    for (const i of [0, 3, 3, 11]) fireEvent.click(keys[i]);
    expect(screen.getByRole("application", { name: "Calculatrice" })).toBeInTheDocument();
    await act(async () => fireEvent.click(keys[5]));
    expect(screen.queryByRole("application")).toBeNull();
    expect(container.querySelector(".lock-logo")).toHaveTextContent("C");
    expect(screen.getByRole("heading", { name: "Calculatrice" })).toBeInTheDocument();
  });

  it("'···' reveals at once; the updater's head keeps its letter and title on the password view only", async () => {
    bridge.on("get_appearance", { enabled: true, preset: "updater" });
    bridge.on("unlock", statusReport({ now: T, step: "totp", totpPending: true, steps: ["knowledge", "totp"], stepIndex: 1 }));
    const { container } = await mount();
    expect(screen.getByText("Votre système est à jour.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("heading", { name: "Mises à jour système" }));
    await act(async () => fireEvent.click(screen.getByTitle("Options")));
    expect(container.querySelector(".lock-logo")).toHaveTextContent("U");
    expect(screen.getByRole("heading", { name: "Mises à jour système" })).toBeInTheDocument();
    await type("Mot de passe maître", "secret");
    await act(async () => fireEvent.keyDown(screen.getByLabelText("Mot de passe maître"), { key: "Enter" }));
    expect(screen.getByRole("heading", { name: "Double authentification" })).toBeInTheDocument();
  });

  it("on the notes cover only the letter tile counts", async () => {
    bridge.on("get_appearance", { enabled: true, preset: "notes" });
    const { container } = await mount();
    for (let i = 0; i < 5; i++) {
      fireEvent.click(screen.getByRole("heading", { name: "Bloc-notes" }));
      fireEvent.click(screen.getByText("Aucune note pour le moment."));
    }
    expect(screen.getByRole("application", { name: "Bloc-notes" })).toBeInTheDocument();
    const tile = container.querySelector(".disguise-cover .logo")!;
    for (let i = 0; i < 4; i++) fireEvent.click(tile);
    expect(screen.getByRole("application")).toBeInTheDocument();
    await act(async () => fireEvent.click(tile));
    expect(screen.queryByRole("application")).toBeNull();
  });

  it("an unknown preset shows the calculator's letter and title with 'Prêt.'; the head keeps the product's", async () => {
    bridge.on("get_appearance", { enabled: true, preset: "mystery" });
    const { container } = await mount();
    expect(screen.getByRole("application", { name: "Calculatrice" })).toHaveTextContent("Prêt.");
    await act(async () => fireEvent.click(screen.getByTitle("Options")));
    expect(container.querySelector(".lock-logo")).toHaveTextContent("Q");
    expect(screen.getByRole("heading", { name: "Déverrouiller Quillmere" })).toBeInTheDocument();
  });

  it("no cover when the query fails", async () => {
    bridge.fail("get_appearance", "x");
    await mount();
    expect(screen.queryByRole("application")).toBeNull();
    expect(screen.getByLabelText("Mot de passe maître")).toBeInTheDocument();
  });
});

describe("remembered method", () => {
  const AT_TOTP = statusReport({ now: T, step: "totp", totpPending: true, steps: ["knowledge", "totp"], stepIndex: 1 });

  it.each<[string, StatusReport, () => Promise<void>]>([
    [
      "a TOTP answer",
      AT_TOTP,
      async () => {
        bridge.on("unlock_totp", statusReport({ unlocked: true }));
        await type("Code d'authentification", "123456");
      },
    ],
    [
      "a recovery answer",
      KNOW,
      async () => {
        bridge.on("recover", statusReport({ unlocked: true }));
        await act(async () => fireEvent.click(screen.getByRole("button", { name: "Mot de passe oublié ?" })));
        await type("Clé de récupération", "K");
        await type("Nouveau mot de passe", "Abcdefgh123!");
        await type("Confirmer", "Abcdefgh123!");
        await act(async () => fireEvent.click(screen.getByRole("button", { name: "Valider" })));
      },
    ],
    [
      "a failed password",
      KNOW,
      async () => {
        bridge.fail("unlock", "Mot de passe incorrect.");
        await type("Mot de passe maître", "x");
        await act(async () => fireEvent.keyDown(screen.getByLabelText("Mot de passe maître"), { key: "Enter" }));
      },
    ],
  ])("%s stores nothing", async (_n, status, act_) => {
    localStorage.setItem("qm-last-method", "keep");
    await mount(status);
    await act_();
    expect(localStorage.getItem("qm-last-method")).toBe("keep");
  });
});

describe("after the screen is gone", () => {
  it("drops a late answer without touching anything", async () => {
    const held = bridge.hold("unlock");
    const { unmount, onDone } = await mount();
    await type("Mot de passe maître", "secret");
    act(() => {
      fireEvent.keyDown(screen.getByLabelText("Mot de passe maître"), { key: "Enter" });
    });
    unmount();
    await act(async () => held.resolve(statusReport({ unlocked: true })));
    expect(onDone).not.toHaveBeenCalled();
  });
});

describe("success sequence timing", () => {
  it("under reduced motion holds 350 ms, fades the layer, then hands over", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    setMotionAttribute("reduced");
    const { onDone, container } = await mount(statusReport({ now: T, unlocked: true }));
    act(() => vi.advanceTimersByTime(349));
    expect(onDone).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    // The hold is over; the fade runs on the animation frames.
    vi.useRealTimers();
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1), { timeout: 2000 });
    expect(container.querySelector(".lockscreen")).not.toBeNull();
  });
});
