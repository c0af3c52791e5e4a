import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "../../test/fakeBridge";
import { appSettings } from "../../test/settings";
import { statusReport } from "../../test/status";

const bridge = makeFakeBridge();
vi.mock("../../bridge", () => bridge);

const { SettingsPanel } = await import("./SettingsPanel");

const stored = appSettings;

async function settle() {
  for (let i = 0; i < 6; i++) await act(async () => {});
}

const toast = vi.fn();
const onChanged = vi.fn();
const commands = () => bridge.calls.map((c) => c.cmd);
const argsOf = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const button = (name: string | RegExp) => screen.getByRole("button", { name });

let record: typeof stored;
let pin: { pinEnabled: boolean; pinAvailable: boolean; pinExpiresAt: number };

beforeEach(() => {
  bridge.calls.length = 0;
  toast.mockClear();
  onChanged.mockClear();
  record = { ...stored };
  pin = { pinEnabled: false, pinAvailable: false, pinExpiresAt: 0 };
  bridge.on("get_settings", () => record);
  bridge.on("status", () => statusReport({ unlocked: true, ...pin }));
  bridge.on("set_settings", ({ settings }: Record<string, unknown>) => {
    record = { ...(settings as typeof stored) };
    record.updateEndpoint = record.updateEndpoint.trim();
    return record;
  });
});

async function show(section?: "security" | "general" | "updates" | "all") {
  const view = render(<SettingsPanel toast={toast} onChanged={onChanged} section={section} />);
  await settle();
  return view;
}

const sectionTitles = () => [...document.querySelectorAll(".ss-section-title")].map((h) => h.textContent);

describe("SettingsPanel loading and sections", () => {
  it.each([
    ["security", ["Code PIN", "Verrouillage automatique", "Clé de récupération"]],
    ["general", ["Système"]],
    ["updates", ["Mises à jour"]],
    [undefined, ["Code PIN", "Verrouillage automatique", "Système", "Mises à jour", "Clé de récupération"]],
  ] as const)("section %s shows %j", async (section, titles) => {
    await show(section);
    expect(sectionTitles()).toEqual(titles);
    expect(commands()).toEqual(["get_settings", "status"]);
  });

  it("keeps the spinner and reports a refused load", async () => {
    bridge.fail("get_settings", "Coffre verrouillé.");
    await show("all");
    expect(screen.getByRole("status", { name: "Chargement" })).toHaveClass("spinner");
    expect(toast).toHaveBeenCalledWith("Coffre verrouillé.", true);
    expect(sectionTitles()).toEqual([]);
  });
});

describe("SettingsPanel save rule", () => {
  it.each([
    { name: "PIN window", change: () => fireEvent.change(screen.getByLabelText("Fenêtre du PIN"), { target: { value: "720" } }), key: "pinWindowHours", value: 720 },
    { name: "auto-lock Jamais", change: () => fireEvent.change(screen.getByLabelText("Délai de verrouillage automatique"), { target: { value: "0" } }), key: "autolockMinutes", value: 0 },
    { name: "auto-lock 1 h", change: () => fireEvent.change(screen.getByLabelText("Délai de verrouillage automatique"), { target: { value: "60" } }), key: "autolockMinutes", value: 60 },
    { name: "lock on close", change: () => fireEvent.click(screen.getByRole("switch", { name: "Verrouiller quand je ferme la fenêtre" })), key: "lockOnClose", value: true },
    { name: "close to tray", change: () => fireEvent.click(screen.getByRole("switch", { name: "Fermer vers la zone de notification" })), key: "closeToTray", value: false },
    { name: "autostart", change: () => fireEvent.click(screen.getByRole("switch", { name: "Lancer à l'ouverture de session" })), key: "autostart", value: true },
    { name: "failure notifications", change: () => fireEvent.click(screen.getByRole("switch", { name: "Notifier après échecs" })), key: "notifyFailures", value: false },
  ])("$name sends the whole record with one key changed", async ({ change, key, value }) => {
    await show("all");
    change();
    await settle();
    expect(argsOf("set_settings")).toEqual([{ settings: { ...stored, [key]: value } }]);
    expect(toast).toHaveBeenCalledWith("Réglage enregistré.");
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(commands().slice(-2)).toEqual(["set_settings", "status"]);
  });

  it("shows the value the core stored, not the one chosen", async () => {
    bridge.on("set_settings", ({ settings }: Record<string, unknown>) => ({ ...(settings as typeof stored), autolockMinutes: 5 }));
    await show("security");
    fireEvent.change(screen.getByLabelText("Délai de verrouillage automatique"), { target: { value: "60" } });
    await settle();
    expect(screen.getByLabelText("Délai de verrouillage automatique")).toHaveValue("5");
  });

  it("on a refusal reports the core's text and keeps showing the stored value", async () => {
    bridge.fail("set_settings", "Démarrage avec la session impossible : pas de dossier autostart");
    await show("general");
    const toggle = screen.getByRole("switch", { name: "Lancer à l'ouverture de session" });
    fireEvent.click(toggle);
    await settle();
    expect(toast).toHaveBeenCalledWith("Démarrage avec la session impossible : pas de dossier autostart", true);
    expect(toggle).toHaveAttribute("aria-checked", "false");
    expect(toggle).not.toBeDisabled();
    expect(onChanged).not.toHaveBeenCalled();
  });

  it("disables every saving control while a save runs, so a second cannot start", async () => {
    const held = bridge.hold("set_settings");
    await show("all");
    fireEvent.click(screen.getByRole("switch", { name: "Notifier après échecs" }));
    await settle();
    for (const el of [
      screen.getByLabelText("Fenêtre du PIN"),
      screen.getByLabelText("Délai de verrouillage automatique"),
      screen.getByRole("switch", { name: "Fermer vers la zone de notification" }),
      button("Définir un PIN"),
      button("Générer une nouvelle clé…"),
      button("Vérifier"),
    ])
      expect(el).toBeDisabled();
    held.resolve({ ...stored, notifyFailures: false });
    await settle();
    expect(button("Définir un PIN")).not.toBeDisabled();
  });
});

describe("SettingsPanel PIN", () => {
  it.each([
    [{ pinEnabled: true, pinAvailable: true, pinExpiresAt: 1_750_000_000 }, /^Valable jusqu'au /, "Activé", ["Supprimer le PIN", "Changer le PIN"]],
    [{ pinEnabled: true, pinAvailable: false, pinExpiresAt: 1 }, /^Expiré : mot de passe requis au prochain déverrouillage$/, "Activé", ["Supprimer le PIN", "Changer le PIN"]],
    [{ pinEnabled: false, pinAvailable: false, pinExpiresAt: 0 }, /^Aucun PIN défini$/, "Désactivé", ["Définir un PIN"]],
  ])("state %j", async (state, hint, badge, buttons) => {
    pin = state;
    await show("security");
    const row = screen.getByText("État").closest(".ss-row") as HTMLElement;
    expect(within(row).getByText(hint)).toBeInTheDocument();
    expect(within(row).getByText(badge)).toHaveClass(state.pinEnabled ? "tone-ok" : "tone-ko");
    const foot = button(buttons[buttons.length - 1]).parentElement!;
    expect(within(foot).getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
  });

  async function openForm() {
    await show("security");
    fireEvent.click(button("Définir un PIN"));
    const fields = [screen.getByLabelText("Nouveau PIN (6 chiffres)"), screen.getByLabelText("Confirmer")];
    expect(fields[0]).toHaveFocus();
    return fields;
  }

  it.each([
    { pin: "12345", confirm: "12345", mismatch: false, enabled: false },
    { pin: "482915", confirm: "482916", mismatch: true, enabled: false },
    { pin: "482915", confirm: "4829", mismatch: false, enabled: false },
    { pin: "4a8b2c9d1e5f", confirm: "482915", mismatch: false, enabled: true },
  ])("typed $pin / $confirm: mismatch $mismatch, submit $enabled", async ({ pin: a, confirm, mismatch, enabled }) => {
    const [first, second] = await openForm();
    fireEvent.change(first, { target: { value: a } });
    fireEvent.change(second, { target: { value: confirm } });
    expect((first as HTMLInputElement).value).toMatch(/^\d{0,6}$/);
    expect(screen.queryByText("Les deux codes ne correspondent pas.") !== null).toBe(mismatch);
    expect(button("Enregistrer").hasAttribute("disabled")).toBe(!enabled);
  });

  it("sets the PIN on Enter, closes the form and reads the status again", async () => {
    bridge.on("pin_set", () => {
      pin = { pinEnabled: true, pinAvailable: true, pinExpiresAt: 1_750_000_000 };
      return null;
    });
    const [first, second] = await openForm();
    fireEvent.change(first, { target: { value: "482915" } });
    fireEvent.change(second, { target: { value: "482915" } });
    fireEvent.submit(second.closest("form")!);
    await settle();
    expect(argsOf("pin_set")).toEqual([{ pin: "482915" }]);
    expect(toast).toHaveBeenCalledWith("Code PIN enregistré.");
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(screen.queryByLabelText("Nouveau PIN (6 chiffres)")).toBeNull();
    expect(screen.getByText("Activé")).toBeInTheDocument();
  });

  it("a refused PIN shows the core's text and leaves the form as typed", async () => {
    bridge.fail("pin_set", "PIN trop simple.");
    const [first, second] = await openForm();
    fireEvent.change(first, { target: { value: "123456" } });
    fireEvent.change(second, { target: { value: "123456" } });
    fireEvent.click(button("Enregistrer"));
    await settle();
    expect(toast).toHaveBeenCalledWith("PIN trop simple.", true);
    expect(first).toHaveValue("123456");
    expect(second).toHaveValue("123456");
    expect(onChanged).not.toHaveBeenCalled();
  });

  it("removes the PIN at the first click", async () => {
    pin = { pinEnabled: true, pinAvailable: true, pinExpiresAt: 1_750_000_000 };
    bridge.on("pin_disable", () => {
      pin = { pinEnabled: false, pinAvailable: false, pinExpiresAt: 0 };
      return null;
    });
    await show("security");
    fireEvent.click(button("Supprimer le PIN"));
    await settle();
    expect(toast).toHaveBeenCalledWith("Code PIN supprimé.");
    expect(screen.getByText("Aucun PIN défini")).toBeInTheDocument();
    expect(screen.getByText("Désactivé")).toBeInTheDocument();
  });
});

describe("SettingsPanel updates", () => {
  it("stores a trimmed address and shows it as stored", async () => {
    await show("updates");
    const field = screen.getByLabelText("URL de mise à jour");
    expect(button("Enregistrer")).toBeDisabled();
    fireEvent.change(field, { target: { value: "  https://maj.example/latest.json " } });
    fireEvent.click(button("Enregistrer"));
    await settle();
    expect(argsOf("set_settings")[0]).toEqual({ settings: { ...stored, updateEndpoint: "  https://maj.example/latest.json " } });
    expect(field).toHaveValue("https://maj.example/latest.json");
    expect(button("Enregistrer")).toBeDisabled();
  });

  it("Enter in the address field saves it; Enter on an unchanged address sends nothing", async () => {
    await show("updates");
    const field = screen.getByLabelText("URL de mise à jour") as HTMLInputElement;
    expect(field.form).not.toBeNull();
    fireEvent.submit(field.form!);
    await settle();
    expect(argsOf("set_settings")).toEqual([]);
    fireEvent.change(field, { target: { value: "https://maj.example/latest.json" } });
    fireEvent.submit(field.form!);
    await settle();
    expect(argsOf("set_settings")).toEqual([{ settings: { ...stored, updateEndpoint: "https://maj.example/latest.json" } }]);
    expect(toast).toHaveBeenCalledWith("Réglage enregistré.");
  });

  it("a refused address stays as typed", async () => {
    bridge.fail("set_settings", "L'adresse de mise à jour doit commencer par https:// (sans identifiants).");
    await show("updates");
    const field = screen.getByLabelText("URL de mise à jour");
    fireEvent.change(field, { target: { value: "http://a:b@maj" } });
    fireEvent.click(button("Enregistrer"));
    await settle();
    expect(toast).toHaveBeenCalledWith("L'adresse de mise à jour doit commencer par https:// (sans identifiants).", true);
    expect(field).toHaveValue("http://a:b@maj");
    expect(button("Enregistrer")).not.toBeDisabled();
  });

  it.each([
    [{ error: "Mises à jour non configurées : clé de signature à définir (voir UPDATES.md).", available: false, version: "", current: "0.8.0" }, "Mises à jour non configurées : clé de signature à définir (voir UPDATES.md)."],
    [{ error: null, available: true, version: "0.9.0", current: "0.8.0" }, "Version 0.9.0 disponible."],
    [{ error: null, available: false, version: "", current: "0.8.0" }, "Quillmere 0.8.0 est à jour."],
  ])("Vérifier with %j reads %s", async (answer, text) => {
    const held = bridge.hold("check_update");
    await show("updates");
    fireEvent.click(button("Vérifier"));
    await settle();
    expect(screen.getByText("Recherche…")).toBeInTheDocument();
    held.resolve(answer);
    await settle();
    expect(screen.getByText(text)).toBeInTheDocument();
  });
});

describe("SettingsPanel recovery key", () => {
  const NEW_KEY = "ABCD-EFGH-JKLM-NPQR-STUV-WXYZ-2345-6789";

  async function openOverlay() {
    await show("security");
    button("Générer une nouvelle clé…").focus();
    fireEvent.click(button("Générer une nouvelle clé…"));
    const field = screen.getByPlaceholderText("Mot de passe maître");
    expect(field).toHaveFocus();
    return field;
  }

  it("a wrong password shows the error inside the overlay and empties the field", async () => {
    bridge.fail("regenerate_recovery", "Mot de passe incorrect.");
    const field = await openOverlay();
    fireEvent.change(field, { target: { value: "mauvais" } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    expect(argsOf("regenerate_recovery")).toEqual([{ password: "mauvais" }]);
    expect(screen.getByText("Mot de passe incorrect.")).toHaveClass("error");
    expect(field).toHaveValue("");
    expect(toast).not.toHaveBeenCalled();
    fireEvent.click(button("Annuler"));
    expect(screen.queryByText("Nouvelle clé de récupération")).toBeNull();
  });

  it("keeps the new key on screen against Escape, Tab and clicks beside it until it is kept", async () => {
    bridge.on("regenerate_recovery", NEW_KEY);
    bridge.on("recovery_dismiss", null);
    const field = await openOverlay();
    fireEvent.change(field, { target: { value: "correct horse battery" } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    expect(document.querySelector(".key")).toHaveTextContent(NEW_KEY);
    const box = screen.getByRole("dialog");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.click(box.parentElement!);
    for (let i = 0; i < 5; i++) fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(box.contains(document.activeElement)).toBe(true);
    expect(document.querySelector(".key")).toHaveTextContent(NEW_KEY);
    expect(commands()).not.toContain("recovery_dismiss");
    fireEvent.click(button("J'ai conservé ma clé"));
    await settle();
    expect(commands()).toContain("recovery_dismiss");
    expect(document.querySelector(".key")).toBeNull();
    expect(button("Générer une nouvelle clé…")).toHaveFocus();
  });

  it("Copier puts the key on the clipboard", async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    bridge.on("regenerate_recovery", NEW_KEY);
    const field = await openOverlay();
    fireEvent.change(field, { target: { value: "correct horse battery" } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    fireEvent.click(button("Copier"));
    await settle();
    expect(writeText).toHaveBeenCalledWith(NEW_KEY);
    expect(toast).toHaveBeenCalledWith("Clé copiée.");
    vi.unstubAllGlobals();
  });

  it("Escape leaves the password step", async () => {
    await openOverlay();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByText("Nouvelle clé de récupération")).toBeNull();
  });
});
