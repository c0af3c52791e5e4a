import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "../../test/fakeBridge";
import type { FeatureSettings } from "../../types";

const bridge = makeFakeBridge();
vi.mock("../../bridge", () => bridge);

const { FeaturesPanel } = await import("./FeaturesPanel");

async function settle() {
  for (let i = 0; i < 6; i++) await act(async () => {});
}

const base = (): FeatureSettings => ({
  watchedFolders: ["/home/ana/Dépôt"],
  lockedApps: [{ path: "/usr/bin/gimp", hash: "a".repeat(64), name: "gimp" }],
  panicHotkey: "Ctrl+Alt+L",
  panicOnSessionLock: true,
  intruderPhotoEnabled: false,
  intruderPhotoAfter: 3,
  intruderPhotoLegalOk: false,
  disguise: { enabled: false, preset: "calculator", hideTaskbar: false, neutralContextMenu: false },
});

let stored: FeatureSettings;
const toast = vi.fn();
const saves = () => bridge.calls.filter((c) => c.cmd === "set_features").map((c) => c.args.settings as FeatureSettings);
const sw = (name: string) => screen.getByRole("switch", { name });
const button = (name: string) => screen.getByRole("button", { name });

beforeEach(() => {
  bridge.calls.length = 0;
  toast.mockReset();
  stored = base();
  bridge.on("get_features", () => stored);
  bridge.on("list_disguise_presets", [
    { id: "calculator", label: "Calculatrice" },
    { id: "notes", label: "Bloc-notes" },
  ]);
  // The core answers what it stored; tests that need normalisation replace this.
  bridge.on("set_features", (args: Record<string, unknown>) => (stored = args.settings as FeatureSettings));
});

async function show(mode?: "all" | "protection" | "privacy") {
  const view = render(<FeaturesPanel toast={toast} mode={mode} />);
  await settle();
  return view;
}

describe("loading", () => {
  it("shows only the loading line until the record arrives", async () => {
    const held = bridge.hold("get_features");
    render(<FeaturesPanel toast={toast} />);
    await settle();
    expect(screen.getByText("Chargement…")).toHaveClass("muted");
    expect(document.querySelector(".ss-section")).toBeNull();
    held.resolve(base());
    await settle();
    expect(screen.queryByText("Chargement…")).toBeNull();
  });

  it("a refused record stays on the loading line, shows the core's text and asks no presets", async () => {
    bridge.fail("get_features", "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    await show();
    expect(screen.getByText("Chargement…")).toBeInTheDocument();
    expect(toast).toHaveBeenCalledWith("Coffre verrouillé : déverrouillez Quillmere d'abord.", true);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["get_features"]);
  });

  it("refused presets leave the record shown and the selector empty", async () => {
    bridge.fail("list_disguise_presets", "Échec des préréglages.");
    await show("privacy");
    expect(toast).toHaveBeenCalledWith("Échec des préréglages.", true);
    expect(screen.getByRole("combobox", { name: "Apparence" }).querySelectorAll("option")).toHaveLength(0);
    expect(sw("Utiliser un nom et une icône neutres")).toBeInTheDocument();
  });
});

describe("modes", () => {
  it.each([
    ["all", ["Dossiers surveillés", "Verrouillage d'applications", "Verrouillage panique", "Photo de l'intrus", "Masquage d'apparence"]],
    ["protection", ["Dossiers surveillés", "Verrouillage d'applications", "Verrouillage panique"]],
    ["privacy", ["Photo de l'intrus", "Masquage d'apparence"]],
  ] as const)("mode %s shows its sections in order", async (mode, titles) => {
    await show(mode);
    expect([...document.querySelectorAll(".ss-section-title")].map((h) => h.textContent)).toEqual(titles);
  });

  it("shows every section when no mode is given", async () => {
    await show();
    expect(document.querySelectorAll(".ss-section")).toHaveLength(5);
  });
});

describe("saving", () => {
  it("sends the whole record with one field changed and shows what the core stored", async () => {
    await show("protection");
    bridge.on("set_features", (args: Record<string, unknown>) => ({ ...(args.settings as FeatureSettings), panicHotkey: "Ctrl+Alt+P" }));
    fireEvent.click(sw("Verrouiller avec la session"));
    await settle();
    expect(saves()).toEqual([{ ...base(), panicOnSessionLock: false }]);
    expect(toast).toHaveBeenCalledWith("Réglages enregistrés");
    expect(sw("Verrouiller avec la session")).toHaveAttribute("aria-checked", "false");
    expect(screen.getByRole("textbox", { name: "Raccourci panique" })).toHaveValue("Ctrl+Alt+P");
  });

  it("every control that can save is disabled while a save runs", async () => {
    await show();
    const held = bridge.hold("set_features");
    fireEvent.click(sw("Verrouiller avec la session"));
    await settle();
    for (const b of screen.getAllByRole("button", { name: "Retirer" })) expect(b).toBeDisabled();
    expect(button("Ajouter un dossier…")).toBeDisabled();
    expect(button("Ajouter une application…")).toBeDisabled();
    expect(screen.getByRole("textbox", { name: "Raccourci panique" })).toBeDisabled();
    expect(sw("Verrouiller avec la session")).toBeDisabled();
    expect(sw("Activer la photo d'intrus")).toBeDisabled();
    expect(sw("Utiliser un nom et une icône neutres")).toBeDisabled();
    held.resolve({ ...base(), panicOnSessionLock: false });
    await settle();
    expect(sw("Verrouiller avec la session")).toBeEnabled();
  });

  it("a refused save shows the core's text, keeps the shown values and the typed hotkey, which goes out next time", async () => {
    await show("protection");
    bridge.fail("set_features", "Raccourci panique inutilisable : « Ctrl+Q ».");
    const field = screen.getByRole("textbox", { name: "Raccourci panique" });
    fireEvent.change(field, { target: { value: "Ctrl+Q" } });
    fireEvent.click(sw("Verrouiller avec la session"));
    await settle();
    expect(toast).toHaveBeenLastCalledWith("Raccourci panique inutilisable : « Ctrl+Q ».", true);
    expect(sw("Verrouiller avec la session")).toHaveAttribute("aria-checked", "true");
    expect(sw("Verrouiller avec la session")).toBeEnabled();
    expect(field).toHaveValue("Ctrl+Q");

    bridge.on("set_features", (args: Record<string, unknown>) => args.settings);
    fireEvent.click(document.querySelector('[aria-label="Dossiers surveillés"] button')!);
    await settle();
    expect(saves().at(-1)).toMatchObject({ panicHotkey: "Ctrl+Q", watchedFolders: [] });
  });

  // The field loses the focus when the next control is pressed: that control's click must still land.
  it("the click that takes the focus from the hotkey field is not swallowed by its save", async () => {
    await show("protection");
    const held = bridge.hold("set_features");
    const field = screen.getByRole("textbox", { name: "Raccourci panique" });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "ctrl+alt+k" } });
    fireEvent.blur(field);
    await settle();
    expect(sw("Verrouiller avec la session")).toBeEnabled();
    fireEvent.click(sw("Verrouiller avec la session"));
    await settle();
    // One save at a time: the switch's waits for the hotkey's answer and goes out over it.
    expect(saves()).toEqual([{ ...base(), panicHotkey: "ctrl+alt+k" }]);
    bridge.on("set_features", (args: Record<string, unknown>) => (stored = args.settings as FeatureSettings));
    held.resolve({ ...base(), panicHotkey: "Ctrl+Alt+K" });
    await settle();
    expect(saves()).toEqual([
      { ...base(), panicHotkey: "ctrl+alt+k" },
      { ...base(), panicHotkey: "Ctrl+Alt+K", panicOnSessionLock: false },
    ]);
    expect(sw("Verrouiller avec la session")).toHaveAttribute("aria-checked", "false");
    expect(field).toHaveValue("Ctrl+Alt+K");
  });

});

describe("leaving the hotkey field", () => {
  const field = () => screen.getByRole("textbox", { name: "Raccourci panique" });
  // Focus, the texts typed in turn, then blur.
  async function pass(...typed: string[]) {
    fireEvent.focus(field());
    for (const value of typed) fireEvent.change(field(), { target: { value } });
    fireEvent.blur(field());
    await settle();
  }

  it.each([
    ["tabbing through", [], "Ctrl+Alt+L"],
    ["typing the same text back", ["Ctrl+Alt+", "Ctrl+Alt+L"], "Ctrl+Alt+L"],
    ["a new text", ["ctrl+shift+k"], "ctrl+shift+k"],
  ] as const)("%s saves the whole record and says so", async (_what, typed, sent) => {
    await show("protection");
    await pass(...typed);
    expect(saves()).toEqual([{ ...base(), panicHotkey: sent }]);
    expect(toast).toHaveBeenCalledTimes(1);
    expect(toast).toHaveBeenCalledWith("Réglages enregistrés");
  });

  it("saves again on every pass, from the text as the core stored it; a refused text stays and goes again", async () => {
    await show("protection");
    bridge.on("set_features", (args: Record<string, unknown>) => ({ ...(args.settings as FeatureSettings), panicHotkey: "Ctrl+Shift+K" }));
    await pass("ctrl+shift+k");
    expect(field()).toHaveValue("Ctrl+Shift+K");
    await pass();
    expect(saves().map((s) => s.panicHotkey)).toEqual(["ctrl+shift+k", "Ctrl+Shift+K"]);
    expect(toast.mock.calls).toEqual([["Réglages enregistrés"], ["Réglages enregistrés"]]);

    bridge.fail("set_features", "Raccourci panique inutilisable : « Ctrl+Q ».");
    await pass("Ctrl+Q");
    await pass();
    expect(saves().map((s) => s.panicHotkey)).toEqual(["ctrl+shift+k", "Ctrl+Shift+K", "Ctrl+Q", "Ctrl+Q"]);
    expect(field()).toHaveValue("Ctrl+Q");
    expect(toast).toHaveBeenLastCalledWith("Raccourci panique inutilisable : « Ctrl+Q ».", true);
  });

  // Queued behind a control's save, the field's goes out all the same, over that save's answer.
  it("left while a control's save runs, it saves after it, from its answer", async () => {
    await show("protection");
    const held = bridge.hold("set_features");
    fireEvent.change(field(), { target: { value: "ctrl+alt+m" } });
    fireEvent.click(sw("Verrouiller avec la session"));
    await settle();
    fireEvent.blur(field());
    bridge.on("set_features", (args: Record<string, unknown>) => args.settings);
    held.resolve({ ...base(), panicHotkey: "Ctrl+Alt+M", panicOnSessionLock: false });
    await settle();
    expect(saves()).toEqual([
      { ...base(), panicHotkey: "ctrl+alt+m", panicOnSessionLock: false },
      { ...base(), panicHotkey: "Ctrl+Alt+M", panicOnSessionLock: false },
    ]);
    expect(toast.mock.calls).toEqual([["Réglages enregistrés"], ["Réglages enregistrés"]]);
  });
});

describe("watched folders and locked programs", () => {
  it("lists folders by path and programs by name with the path as tooltip", async () => {
    await show("protection");
    expect(screen.getByText("/home/ana/Dépôt")).toHaveAttribute("title", "/home/ana/Dépôt");
    expect(screen.getByText("gimp")).toHaveAttribute("title", "/usr/bin/gimp");
  });

  it.each([
    ["a cancelled dialog", null, 0],
    ["a folder already listed", "/home/ana/Dépôt", 0],
    ["a new folder", "/home/ana/Scans", 1],
  ])("adding a folder: %s", async (_what, picked, count) => {
    bridge.on("pick_watch_folder", picked);
    await show("protection");
    fireEvent.click(button("Ajouter un dossier…"));
    await settle();
    expect(saves()).toHaveLength(count);
    if (count) expect(saves()[0].watchedFolders).toEqual(["/home/ana/Dépôt", "/home/ana/Scans"]);
    if (!count) expect(toast).not.toHaveBeenCalled();
  });

  it.each([
    ["a cancelled dialog", null, 0],
    ["a program already listed", { path: "/usr/bin/gimp", hash: "b".repeat(64), name: "autre" }, 0],
    ["a new program", { path: "/usr/bin/vlc", hash: "c".repeat(64), name: "vlc" }, 1],
  ])("adding a program: %s", async (_what, picked, count) => {
    bridge.on("pick_locked_app", picked);
    await show("protection");
    fireEvent.click(button("Ajouter une application…"));
    await settle();
    expect(saves()).toHaveLength(count);
    if (count) expect(saves()[0].lockedApps.at(-1)).toEqual(picked);
  });

  it("an unreadable program shows its text and saves nothing", async () => {
    bridge.fail("pick_locked_app", "Impossible de lire le programme : Permission non accordée");
    await show("protection");
    fireEvent.click(button("Ajouter une application…"));
    await settle();
    expect(toast).toHaveBeenCalledWith("Impossible de lire le programme : Permission non accordée", true);
    expect(saves()).toHaveLength(0);
  });

  it("removing a program drops every entry of its path", async () => {
    stored.lockedApps.push({ path: "/usr/bin/vlc", hash: "c".repeat(64), name: "vlc" });
    await show("protection");
    const items = [...document.querySelectorAll('[aria-label="Applications verrouillées"] li')];
    fireEvent.click(items[0].querySelector("button")!);
    await settle();
    expect(saves()[0].lockedApps.map((a) => a.path)).toEqual(["/usr/bin/vlc"]);
  });
});

describe("intruder photo", () => {
  const consentTitle = "Activer la photo d'intrus ?";

  it.each([
    ["the button", () => fireEvent.click(button("Annuler"))],
    ["a click beside the box", () => fireEvent.click(document.querySelector(".ss-modal-overlay")!)],
    ["Escape", () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" })],
  ])("the first switch-on asks consent; cancelling with %s sends nothing and leaves it off", async (_how, cancel) => {
    await show("privacy");
    expect(screen.getByText("Un consentement légal sera demandé à l'activation.")).toBeInTheDocument();
    fireEvent.click(sw("Activer la photo d'intrus"));
    await settle();
    expect(screen.getByText(consentTitle)).toBeInTheDocument();
    expect(saves()).toHaveLength(0);
    cancel();
    await settle();
    expect(screen.queryByText(consentTitle)).toBeNull();
    expect(saves()).toHaveLength(0);
    expect(sw("Activer la photo d'intrus")).toHaveAttribute("aria-checked", "false");
  });

  it("confirming saves both flags; later switches save at once and keep the consent", async () => {
    await show("privacy");
    fireEvent.click(sw("Activer la photo d'intrus"));
    await settle();
    fireEvent.click(button("J'accepte et j'active"));
    await settle();
    expect(saves()[0]).toMatchObject({ intruderPhotoEnabled: true, intruderPhotoLegalOk: true });
    expect(screen.getByText("Consentement enregistré.")).toBeInTheDocument();

    fireEvent.click(sw("Activer la photo d'intrus"));
    await settle();
    fireEvent.click(sw("Activer la photo d'intrus"));
    await settle();
    expect(screen.queryByText(consentTitle)).toBeNull();
    expect(saves().slice(1).map((s) => [s.intruderPhotoEnabled, s.intruderPhotoLegalOk])).toEqual([
      [false, true],
      [true, true],
    ]);
  });

  it("a record stored with the photo off by the core shows it off", async () => {
    await show("privacy");
    bridge.on("set_features", (args: Record<string, unknown>) => ({ ...(args.settings as FeatureSettings), intruderPhotoEnabled: false }));
    fireEvent.click(sw("Activer la photo d'intrus"));
    await settle();
    fireEvent.click(button("J'accepte et j'active"));
    await settle();
    expect(sw("Activer la photo d'intrus")).toHaveAttribute("aria-checked", "false");
  });

  it("with the photo off the threshold is disabled and cannot be saved", async () => {
    await show("privacy");
    expect(screen.getByRole("spinbutton", { name: "Nombre d'échecs avant photo" })).toBeDisabled();
    expect(screen.getByRole("spinbutton").closest(".ss-row")).toHaveClass("nested", "disabled");
    expect(screen.queryByRole("button", { name: "Enregistrer le seuil" })).toBeNull();
  });

  it("the threshold stays within 1 to 20 and goes out with the save button", async () => {
    stored = { ...base(), intruderPhotoEnabled: true, intruderPhotoLegalOk: true, intruderPhotoAfter: 20 };
    await show("privacy");
    expect(button("Augmenter")).toBeDisabled();
    const field = screen.getByRole("spinbutton", { name: "Nombre d'échecs avant photo" });
    for (const [typed, shown] of [
      ["35", 20],
      ["abc", 1],
      ["7", 7],
    ] as const) {
      fireEvent.change(field, { target: { value: typed } });
      expect(field).toHaveValue(shown);
    }
    expect(saves()).toHaveLength(0);
    fireEvent.change(field, { target: { value: "1" } });
    expect(button("Diminuer")).toBeDisabled();
    fireEvent.click(button("Augmenter"));
    fireEvent.click(button("Enregistrer le seuil"));
    await settle();
    expect(saves()).toEqual([{ ...stored, intruderPhotoAfter: 2 }]);
  });
});

describe("disguise", () => {
  it("with the disguise off its three controls are disabled; switching it on enables them and changes nothing else", async () => {
    await show("privacy");
    const nested = () => [
      screen.getByRole("combobox", { name: "Apparence" }),
      sw("Masquer de la barre des tâches"),
      sw("Libellé neutre du menu contextuel du gestionnaire de fichiers"),
    ];
    for (const c of nested()) expect(c).toBeDisabled();
    fireEvent.click(sw("Utiliser un nom et une icône neutres"));
    await settle();
    expect(saves()).toEqual([{ ...base(), disguise: { ...base().disguise, enabled: true } }]);
    for (const c of nested()) expect(c).toBeEnabled();
  });

  it("a preset choice keeps the other three disguise fields", async () => {
    stored = { ...base(), disguise: { enabled: true, preset: "calculator", hideTaskbar: true, neutralContextMenu: false } };
    await show("privacy");
    const select = screen.getByRole("combobox", { name: "Apparence" });
    expect([...select.querySelectorAll("option")].map((o) => [o.value, o.textContent])).toEqual([
      ["calculator", "Calculatrice"],
      ["notes", "Bloc-notes"],
    ]);
    fireEvent.change(select, { target: { value: "notes" } });
    await settle();
    expect(saves()[0].disguise).toEqual({ enabled: true, preset: "notes", hideTaskbar: true, neutralContextMenu: false });
    expect(select).toHaveValue("notes");
  });
});
