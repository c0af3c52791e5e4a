import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "../../test/fakeBridge";
import { appSettings, featureSettings } from "../../test/settings";
import { statusReport } from "../../test/status";

const bridge = makeFakeBridge();
vi.mock("../../bridge", () => bridge);

const { SettingsDialog, settingsTabs } = await import("./SettingsDialog");

async function settle() {
  for (let i = 0; i < 6; i++) await act(async () => {});
}

const toast = vi.fn();
const onClose = vi.fn();
const onCreateSecond = vi.fn();
const commands = () => bridge.calls.map((c) => c.cmd);
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const currentTab = () => screen.getByRole("tab", { selected: true }).id;

let note: number | null;

beforeEach(() => {
  bridge.calls.length = 0;
  toast.mockClear();
  onClose.mockClear();
  onCreateSecond.mockClear();
  note = null;
  vi.mocked(bridge.getVersion).mockImplementation(async () => "0.8.0");
  bridge.on("second_vault_status", () => note);
  bridge.on("shell_status", false);
  bridge.on("hello_status", { availability: "unavailable", enabled: false });
  bridge.on("totp_status", { enabled: false, backupLeft: 0 });
  bridge.on("get_settings", appSettings);
  bridge.on("status", statusReport({ unlocked: true }));
});

async function show() {
  const view = render(<SettingsDialog toast={toast} onClose={onClose} onCreateSecond={onCreateSecond} />);
  await settle();
  return view;
}

async function openTab(label: string) {
  fireEvent.click(screen.getByRole("tab", { name: label }));
  await settle();
}

describe("SettingsDialog frame", () => {
  it("opens on the general tab with the six tabs in order and reads its data", async () => {
    await show();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(settingsTabs.map((t) => t.label));
    expect(currentTab()).toBe("tab-general");
    const panel = screen.getByRole("tabpanel");
    expect(panel.id).toBe("panel-general");
    expect(panel).toHaveAttribute("aria-labelledby", "tab-general");
    expect(screen.getByRole("dialog", { name: "Paramètres" })).toBeInTheDocument();
    expect(commands()).toEqual(expect.arrayContaining(["second_vault_status", "shell_status", "hello_status", "totp_status", "get_settings"]));
  });

  it.each([
    ["general", "ArrowLeft", "about"],
    ["general", "ArrowUp", "about"],
    ["about", "ArrowRight", "general"],
    ["about", "ArrowDown", "general"],
    ["security", "ArrowDown", "protection"],
    ["privacy", "ArrowUp", "protection"],
  ])("on %s, %s on the tab strip shows %s and takes the focus there", async (from, key, to) => {
    await show();
    await openTab(settingsTabs.find((t) => t.id === from)!.label);
    screen.getByRole("tab", { selected: true }).focus();
    const ev = fireEvent.keyDown(document.activeElement!, { key });
    await settle();
    expect(ev).toBe(false);
    expect(currentTab()).toBe(`tab-${to}`);
    expect(document.activeElement).toBe(screen.getByRole("tab", { selected: true }));
  });

  it("arrows keep walking the strip from the tab they moved to", async () => {
    await show();
    screen.getByRole("tab", { selected: true }).focus();
    for (const key of ["ArrowDown", "ArrowDown", "ArrowRight"]) fireEvent.keyDown(document.activeElement!, { key });
    await settle();
    expect(currentTab()).toBe("tab-privacy");
  });

  it.each([
    ["Protection", "Raccourci panique", "ArrowLeft"],
    ["Protection", "Raccourci panique", "ArrowRight"],
    ["À propos", "URL de mise à jour", "ArrowLeft"],
    ["Sécurité", "Délai de verrouillage automatique", "ArrowDown"],
    ["Confidentialité", "Apparence", "ArrowUp"],
  ])("on %s, an arrow in « %s » (%s) keeps its own meaning, the tab and what was typed", async (label, field, key) => {
    bridge.on("get_features", featureSettings);
    bridge.on("list_disguise_presets", [{ id: "calculator", label: "Calculatrice", title: "Calculatrice", tooltip: "Calculatrice" }]);
    await show();
    await openTab(label);
    const before = currentTab();
    const control = screen.getByLabelText(field) as HTMLInputElement | HTMLSelectElement;
    control.focus();
    const typed = control instanceof HTMLInputElement;
    if (typed) fireEvent.change(control, { target: { value: "tapé, pas enregistré" } });
    expect(fireEvent.keyDown(control, { key })).toBe(true);
    await settle();
    expect(currentTab()).toBe(before);
    expect(screen.getByLabelText(field)).toBe(control);
    if (typed) expect(control.value).toBe("tapé, pas enregistré");
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" }), 1],
    ["the close button", () => fireEvent.click(button("Fermer")), 1],
    ["a click on the overlay", () => fireEvent.click(screen.getByTestId("settings-dialog")), 1],
    ["a click inside the box", () => fireEvent.click(screen.getByRole("dialog")), 0],
  ])("%s closes: %i", async (_how, act, calls) => {
    await show();
    act();
    expect(onClose).toHaveBeenCalledTimes(calls);
  });

  it("reloads a tab's panel each time it is shown again", async () => {
    await show();
    await openTab("Sécurité");
    await openTab("Général");
    expect(commands().filter((c) => c === "get_settings")).toHaveLength(3);
  });

  it("leaves arrows and Escape to the recovery-key box over it", async () => {
    bridge.on("regenerate_recovery", "ABCD-EFGH");
    await show();
    await openTab("Sécurité");
    fireEvent.click(button("Générer une nouvelle clé…"));
    const field = screen.getByLabelText("Mot de passe maître");
    fireEvent.change(field, { target: { value: "secret" } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    for (const key of ["ArrowRight", "Escape", "ArrowLeft"]) fireEvent.keyDown(document.activeElement!, { key });
    await settle();
    expect(currentTab()).toBe("tab-security");
    expect(onClose).not.toHaveBeenCalled();
    expect(document.querySelector(".key")).toHaveTextContent("ABCD-EFGH");
  });
});

// Up to the code field of a TOTP enrolment on the security tab.
async function startTotp() {
  bridge.on("totp_setup", { secret: "JBSWY3DPEHPK3PXP", uri: "otpauth://totp/Quillmere", qrSvg: "<svg/>" });
  bridge.on("totp_enable", ["1111-2222", "3333-4444"]);
  await show();
  await openTab("Sécurité");
  fireEvent.click(button("Configurer"));
  await settle();
  const field = screen.getByPlaceholderText("123456");
  fireEvent.change(field, { target: { value: "123456" } });
  return field;
}

describe("SettingsDialog while backup codes are on show", () => {
  it("no key, click or tab arrow takes them away; once noted, Escape closes again", async () => {
    await startTotp();
    fireEvent.click(button("Vérifier et activer"));
    await settle();
    expect(document.querySelector(".backup-grid")).toHaveTextContent("1111-2222");

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.click(screen.getByTestId("settings-dialog"));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(currentTab()).toBe("tab-security");
    expect(screen.queryByRole("button", { name: "Fermer" })).toBeNull();
    expect(document.querySelector(".backup-grid")).not.toBeNull();

    fireEvent.click(button("C'est noté"));
    await settle();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("SettingsDialog focus around the backup codes", () => {
  it("the codes take the focus from the field they replace, Tab goes on to their buttons; a tab switch back keeps it on the tab", async () => {
    const field = await startTotp();
    expect(field).toHaveFocus();
    fireEvent.submit(field.closest("form")!);
    await settle();
    const codes = screen.getByTestId("backup-codes");
    expect(codes).toHaveFocus();
    expect(codes.tabIndex).toBe(-1);
    fireEvent.keyDown(codes, { key: "Tab" });
    expect(button("Copier")).toHaveFocus();

    const general = screen.getByRole("tab", { name: "Général" });
    general.focus();
    fireEvent.click(general);
    await settle();
    const security = screen.getByRole("tab", { name: "Sécurité" });
    security.focus();
    fireEvent.click(security);
    await settle();
    expect(screen.getByTestId("backup-codes")).not.toHaveFocus();
    expect(security).toHaveFocus();
  });
});

describe("SettingsDialog journal and about", () => {
  it("journal tab: its section, then the system switches", async () => {
    await show();
    await openTab("Journal");
    expect(screen.getByText("Journal et notifications")).toBeInTheDocument();
    expect(screen.getByText("Événements de protection, déverrouillage et sécurité. Les notifications système se règlent ci-dessous.")).toBeInTheDocument();
    expect(screen.getByRole("switch", { name: "Notifier après échecs" })).toBeInTheDocument();
  });

  it.each([
    ["answered", async () => "0.8.0", "Version 0.8.0. Protection locale par chiffrement (XChaCha20-Poly1305, Argon2id)."],
    ["refused", async () => Promise.reject(new Error("non")), "Version …. Protection locale par chiffrement (XChaCha20-Poly1305, Argon2id)."],
  ])("about tab with the version query %s", async (_name, answer, text) => {
    vi.mocked(bridge.getVersion).mockImplementation(answer);
    await show();
    await openTab("À propos");
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByLabelText("URL de mise à jour")).toBeInTheDocument();
  });
});

describe("SettingsDialog second vault", () => {
  it.each([
    [null, "Par discrétion, ce coffre ne mémorise pas l'existence d'un second sauf à la création.", false],
    [1_750_000_000, /^Mémorisé le .+\. Pour le remplacer, supprimez-le d'abord\.$/, true],
  ])("note %s", async (n, hint, on) => {
    note = n;
    await show();
    await openTab("Confidentialité");
    expect(screen.getByText(hint)).toBeInTheDocument();
    expect(screen.getByRole("switch", { name: "Activer le second coffre" })).toHaveAttribute("aria-checked", String(on));
    expect(screen.queryByRole("button", { name: "Ne plus mémoriser" }) !== null).toBe(on);
  });

  it("a refused status counts as no note", async () => {
    bridge.fail("second_vault_status", "Coffre verrouillé.");
    await show();
    await openTab("Confidentialité");
    expect(screen.getByRole("switch", { name: "Activer le second coffre" })).toHaveAttribute("aria-checked", "false");
  });

  it("turning the switch on without a note asks the host to create one", async () => {
    await show();
    await openTab("Confidentialité");
    fireEvent.click(screen.getByRole("switch", { name: "Activer le second coffre" }));
    expect(onCreateSecond).toHaveBeenCalledTimes(1);
  });

  async function openDelete() {
    await show();
    await openTab("Confidentialité");
    fireEvent.click(button("Supprimer le second coffre…"));
    return screen.getByLabelText("Mot de passe pour supprimer le second coffre");
  }

  it("the confirmation cannot be pressed while its password is empty, and a click beside it cancels", async () => {
    await openDelete();
    expect(button("Annuler")).toBeDisabled();
    expect(button("Supprimer définitivement")).toBeDisabled();
    fireEvent.click(document.querySelector(".ss-modal-overlay")!);
    expect(screen.queryByText("Supprimer le second coffre ?")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("Enter in the password field deletes, as the button does; with the field empty it sends nothing", async () => {
    bridge.on("second_vault_delete", null);
    const field = await openDelete();
    // The field's form is what Enter submits in the web view.
    const form = field.closest("form")!;
    expect(form).toContainElement(button("Supprimer définitivement"));
    fireEvent.submit(form);
    await settle();
    expect(commands()).not.toContain("second_vault_delete");
    fireEvent.change(field, { target: { value: "mot de passe" } });
    fireEvent.submit(form);
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "second_vault_delete").map((c) => c.args)).toEqual([{ password: "mot de passe" }]);
    expect(toast).toHaveBeenCalledWith("Second coffre supprimé (s'il existait).");
  });

  it("Escape in the confirmation closes only the confirmation, and focus returns to its button", async () => {
    await show();
    await openTab("Confidentialité");
    const opener = button("Supprimer le second coffre…");
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByLabelText("Mot de passe pour supprimer le second coffre")).toBeInTheDocument();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByText("Supprimer le second coffre ?")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(opener).toHaveFocus();
  });

  it.each([
    ["refused", () => bridge.fail("second_vault_delete", "Mot de passe incorrect."), ["Mot de passe incorrect.", true]],
    ["accepted", () => bridge.on("second_vault_delete", null), ["Second coffre supprimé (s'il existait)."]],
  ])("a %s deletion closes the confirmation, clears the password and reads the note again", async (_name, arrange, message) => {
    arrange();
    const field = await openDelete();
    fireEvent.change(field, { target: { value: "mot de passe" } });
    fireEvent.click(button("Supprimer définitivement"));
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "second_vault_delete").map((c) => c.args)).toEqual([{ password: "mot de passe" }]);
    expect(toast).toHaveBeenCalledWith(...message);
    expect(screen.queryByText("Supprimer le second coffre ?")).toBeNull();
    expect(commands().filter((c) => c === "second_vault_status")).toHaveLength(2);
    fireEvent.click(button("Supprimer le second coffre…"));
    expect(screen.getByLabelText("Mot de passe pour supprimer le second coffre")).toHaveValue("");
  });

  it("Ne plus mémoriser forgets the note", async () => {
    note = 1_750_000_000;
    bridge.on("second_vault_forget", () => {
      note = null;
      return null;
    });
    await show();
    await openTab("Confidentialité");
    fireEvent.click(button("Ne plus mémoriser"));
    await settle();
    expect(toast).toHaveBeenCalledWith("Mention retirée de ce coffre.");
    expect(screen.getByRole("switch", { name: "Activer le second coffre" })).toHaveAttribute("aria-checked", "false");
  });
});
