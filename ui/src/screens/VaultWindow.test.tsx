import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "../test/fakeBridge";
import { itemView } from "../test/items";
import type { ItemView } from "../types";

const bridge = makeFakeBridge();
vi.mock("../bridge", () => bridge);

const { VaultWindow } = await import("./VaultWindow");
const { DRAG_EVENTS } = await import("../vault/useDrops");

const item = itemView;

async function settle() {
  for (let i = 0; i < 6; i++) await act(async () => {});
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const toasts = () =>
  [...document.querySelectorAll(".toasts .toast")].map((t) => (t.classList.contains("err") ? "!" : "") + t.textContent);
const commands = () => bridge.calls.map((c) => c.cmd);

let list: ItemView[];

beforeEach(() => {
  bridge.calls.length = 0;
  list = [];
  bridge.on("list_items", () => list);
  bridge.on("migration_key", null);
  bridge.on("take_pending_paths", []);
  bridge.on("activity", null);
  bridge.on("lock", null);
});

afterEach(() => {
  vi.useRealTimers();
});

async function show(props: { autolockMinutes?: number; onLock?: () => void } = {}) {
  const view = render(<VaultWindow autolockMinutes={props.autolockMinutes ?? 0} onLock={props.onLock ?? (() => {})} />);
  await settle();
  return view;
}

describe("items table", () => {
  it("shows the empty block with its three lines when nothing is protected", async () => {
    await show();
    // An icon of our own: an emoji shows as a box where no colour-emoji font is installed.
    expect(screen.getByTestId("empty-icon").tagName.toLowerCase()).toBe("svg");
    expect(document.querySelector(".empty")!.textContent).not.toMatch(/\p{Extended_Pictographic}/u);
    expect(screen.getByText("Aucun élément sécurisé")).toBeInTheDocument();
    expect(screen.getByText(/^Glissez un fichier ici ou utilisez le menu contextuel du gestionnaire de fichiers/)).toBeInTheDocument();
    expect(document.querySelector("table")).toBeNull();
  });

  // The file-manager entry is off at first: each hint that sends the user there names where it is turned on.
  it.each([
    { where: "the drop zone", hint: () => document.querySelector(".drop")! },
    { where: "the empty list", hint: () => screen.getByText(/^Glissez un fichier ici/) },
  ])("$where says where the file-manager entry is turned on", async ({ hint }) => {
    await show();
    expect(hint().textContent).toMatch(/menu contextuel|clic droit/);
    expect(hint().textContent).toContain("Paramètres › Général › « Activer »");
  });

  it("lists items newest first, sorts by a clicked header and filters by the query", async () => {
    list = [
      item({ id: "a", name: "alpha.txt", kind: "file", protectedAt: 100 }),
      item({ id: "b", name: "Bravo", protectedAt: 300, location: "/mnt/Photos" }),
      item({ id: "c", name: "charlie.pdf", kind: "file", protectedAt: 200 }),
    ];
    const { container } = await show();
    const order = () => [...container.querySelectorAll("tbody tr")].map((r) => r.getAttribute("data-id")).join("");
    expect(order()).toBe("bca");
    const header = (name: string) => screen.getByRole("columnheader", { name });
    expect(header("Sécurisé le").textContent).toBe("Sécurisé le ▼");
    expect(header("Sécurisé le")).toHaveAttribute("aria-sort", "descending");
    expect(within(container.querySelector('tr[data-id="b"]') as HTMLElement).getByText("Dossier (3)")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Nom"));
    expect(order()).toBe("abc");
    expect(header("Nom").textContent).toBe("Nom ▲");
    expect(header("Nom")).toHaveAttribute("aria-sort", "ascending");
    expect(header("Sécurisé le")).not.toHaveAttribute("aria-sort");
    fireEvent.click(screen.getByText("Nom"));
    expect(order()).toBe("cba");
    fireEvent.change(screen.getByPlaceholderText("Rechercher…"), { target: { value: "  PHOTOS " } });
    expect(order()).toBe("b");
    fireEvent.change(screen.getByPlaceholderText("Rechercher…"), { target: { value: "zzz" } });
    expect(screen.getByText("Aucun résultat pour cette recherche.")).toBeInTheDocument();
  });

  it("each sortable header is a button the keyboard reaches; État and the actions column are not", async () => {
    list = [item({ id: "a", name: "alpha.txt" }), item({ id: "b", name: "Bravo" })];
    await show();
    const sorters = screen
      .getAllByRole("columnheader")
      .map((th) => within(th).queryByRole("button")?.textContent ?? null);
    expect(sorters).toEqual(["Nom", "Type", "Taille", "Sécurisé le ▼", "Emplacement d'origine", null, null]);
    const byName = within(screen.getByRole("columnheader", { name: "Nom" })).getByRole("button");
    byName.focus();
    expect(byName).toHaveFocus();
    expect(byName.tabIndex).toBe(0);
  });

  it("offers the actions that fit each state", async () => {
    list = [
      item({ id: "s", name: "stored" }),
      item({ id: "i", name: "importable", stored: false, pendingImport: true, legacyExists: true, qmrePath: "/h/i.qmre" }),
      item({ id: "q", name: "gone", stored: false, pendingImport: true }),
      item({ id: "m", name: "missing", stored: false }),
    ];
    const { container } = await show();
    const row = (id: string) => within(container.querySelector(`tr[data-id="${id}"]`) as HTMLElement);
    expect(row("s").getByText("Dans le coffre")).toHaveClass("tag", "ok");
    expect(row("s").getAllByRole("button").map((b) => b.textContent)).toEqual(["Ouvrir", "Restaurer"]);
    expect(row("i").getAllByRole("button").map((b) => b.textContent)).toEqual(["Importer"]);
    expect(row("q").getByText(".qmre introuvable")).toHaveClass("tag", "ko");
    expect(row("m").getByText("Contenu manquant")).toHaveClass("tag", "ko");
    expect(row("m").getAllByRole("button").map((b) => b.textContent)).toEqual(["Retirer de la liste"]);
  });
});

describe("operations", () => {
  it("protection toasts each path in order and plays the confetti only after a first success", async () => {
    const { container } = await show();
    bridge.on("protect", ({ paths }: Record<string, unknown>) =>
      (paths as string[]).map((path) =>
        path.endsWith("b")
          ? { path, ok: false, message: "Élément introuvable." }
          : { path, ok: true, message: `« ${path.slice(-1)} » est sécurisé dans le coffre.` },
      ),
    );
    bridge.on("take_pending_paths", ["/h/a", "/h/b", "/h/c"]);
    await act(async () => bridge.emit("qm-paths-pending"));
    await settle();
    expect(bridge.calls.find((c) => c.cmd === "protect")?.args).toEqual({ paths: ["/h/a", "/h/b", "/h/c"] });
    expect(toasts()).toEqual([
      "« a » est sécurisé dans le coffre.",
      "!b : Élément introuvable.",
      "« c » est sécurisé dans le coffre.",
    ]);
    expect(localStorage.getItem("qm-first-protect")).toBe("1");
    expect(container.querySelector(".qm-confetti")).not.toBeNull();
  });

  it("a protection whose paths all fail plays no confetti", async () => {
    await show();
    bridge.on("protect", [{ path: "/h/b", ok: false, message: "Élément introuvable." }]);
    bridge.on("take_pending_paths", ["/h/b"]);
    await act(async () => bridge.emit("qm-paths-pending"));
    await settle();
    expect(localStorage.getItem("qm-first-protect")).toBeNull();
  });

  it("runs one operation at a time: a drop during a protection waits, and the label counts paths", async () => {
    await show();
    const first = bridge.hold("protect");
    bridge.on("take_pending_paths", ["/h/one", "/h/two"]);
    await act(async () => bridge.emit("qm-paths-pending"));
    await settle();
    expect(screen.getByText("Sécurisation de 2 élément(s)…")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("tab", { name: "Journal" }));
    await act(async () => bridge.emit(DRAG_EVENTS.enter, { paths: ["/h/d"], position: { x: 1, y: 1 } }));
    expect(document.querySelector(".drop")).toHaveClass("over");
    await act(async () => bridge.emit(DRAG_EVENTS.drop, { paths: ["/h/d"], position: { x: 1, y: 1 } }));
    expect(document.querySelector(".drop")).not.toHaveClass("over");
    expect(screen.getByRole("tab", { name: "Éléments" })).toHaveAttribute("aria-selected", "true");
    await act(async () =>
      bridge.emit("qm-progress", { path: "/h/one/big.bin", phase: "protect", done: 50, total: 200 }),
    );
    expect(screen.getByText("Sécurisation de 2 élément(s)… big.bin — 25 %")).toBeInTheDocument();
    expect(commands().filter((c) => c === "protect")).toHaveLength(1);
    bridge.on("protect", [{ path: "/h/d", ok: true, message: "ok d" }]);
    first.resolve([]);
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "protect").map((c) => c.args)).toEqual([
      { paths: ["/h/one", "/h/two"] },
      { paths: ["/h/d"] },
    ]);
    expect(screen.queryByText(/Sécurisation/)).toBeNull();
  });

  it("a failed command is an error toast and the queue goes on", async () => {
    list = [item({ id: "s" })];
    await show();
    bridge.fail("open_readonly", "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    fireEvent.click(button("Ouvrir"));
    await settle();
    bridge.on("open_readonly", null);
    fireEvent.click(button("Ouvrir"));
    await settle();
    expect(toasts()).toEqual([
      "!Coffre verrouillé : déverrouillez Quillmere d'abord.",
      "Copie temporaire ouverte. Elle sera effacée au verrouillage ou à la fermeture de Quillmere.",
    ]);
    expect(bridge.calls.filter((c) => c.cmd === "open_readonly")[0].args).toEqual({ id: "s" });
  });

  it.each([
    ["to the original folder", "/home/u/Docs/Notes", [true], "/home/u/Docs/Notes", 1],
    ["to a chosen folder when the original has gone", "DOSSIER_ABSENT:/home/u/Old", [true], "/mnt/New/Notes", 2],
    ["nowhere when the question is declined", "DOSSIER_ABSENT:/home/u/Old", [false], null, 1],
  ] as const)("restores %s", async (_n, firstAnswer, confirms, restoredPath, restoreCalls) => {
    list = [item({ id: "r", locationExists: false })];
    await show();
    const confirm = vi.spyOn(window, "confirm");
    for (const c of confirms) confirm.mockReturnValueOnce(c);
    let call = 0;
    bridge.on("restore_item", () => {
      call += 1;
      if (call === 1 && firstAnswer.startsWith("DOSSIER_ABSENT:")) throw firstAnswer;
      return restoredPath;
    });
    bridge.on("pick_folder", "/mnt/New");
    fireEvent.click(button("Restaurer"));
    expect(screen.getByText("Restaurer « Notes » ?")).toBeInTheDocument();
    expect(screen.getByText(/dossier disparu : un autre dossier vous sera demandé/)).toBeInTheDocument();
    fireEvent.click(within(document.querySelector(".overlay") as HTMLElement).getByRole("button", { name: "Restaurer" }));
    await settle();
    const restores = bridge.calls.filter((c) => c.cmd === "restore_item").map((c) => c.args);
    expect(restores).toHaveLength(restoreCalls);
    expect(restores[0]).toEqual({ id: "r", dest: null });
    if (restoreCalls === 2) {
      expect(confirm).toHaveBeenCalledWith(
        "Le dossier d'origine n'existe plus :\n/home/u/Old\n\nChoisir un autre dossier de restauration ?",
      );
      expect(restores[1]).toEqual({ id: "r", dest: "/mnt/New" });
    }
    expect(toasts()).toEqual(restoredPath ? [`« Notes » est restauré : ${restoredPath}`] : []);
    expect(commands().at(-1)).toBe("list_items");
  });

  it("the restore box is a modal: focus inside, Escape and a click outside cancel, focus back on the row", async () => {
    list = [item({ id: "r" })];
    await show();
    const opener = button("Restaurer");
    for (const close of [
      () => fireEvent.keyDown(document.activeElement!, { key: "Escape" }),
      () => fireEvent.click(document.querySelector(".overlay")!),
    ]) {
      opener.focus();
      fireEvent.click(opener);
      const box = screen.getByRole("dialog", { name: "Restaurer « Notes » ?" });
      expect(box.contains(document.activeElement)).toBe(true);
      fireEvent.keyDown(document.activeElement!, { key: "Tab" });
      fireEvent.keyDown(document.activeElement!, { key: "Tab" });
      expect(box.contains(document.activeElement)).toBe(true);
      close();
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(opener).toHaveFocus();
    }
    expect(commands()).not.toContain("restore_item");
  });

  it("a cancelled folder dialog ends the restore without a toast", async () => {
    list = [item({ id: "r" })];
    await show();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    bridge.fail("restore_item", "DOSSIER_ABSENT:/gone");
    bridge.on("pick_folder", null);
    fireEvent.click(button("Restaurer"));
    fireEvent.click(within(document.querySelector(".overlay") as HTMLElement).getByRole("button", { name: "Restaurer" }));
    await settle();
    expect(commands().filter((c) => c === "restore_item")).toHaveLength(1);
    expect(toasts()).toEqual([]);
  });

  it("Retirer de la liste works during an operation and reloads the list", async () => {
    list = [item({ id: "m", stored: false })];
    await show();
    bridge.hold("protect");
    bridge.on("take_pending_paths", ["/h/x"]);
    await act(async () => bridge.emit("qm-paths-pending"));
    await settle();
    bridge.fail("forget_item", "Cet élément est toujours dans le coffre : restaurez-le plutôt.");
    const before = commands().filter((c) => c === "list_items").length;
    fireEvent.click(button("Retirer de la liste"));
    await settle();
    expect(toasts()).toEqual(["!Cet élément est toujours dans le coffre : restaurez-le plutôt."]);
    expect(commands().filter((c) => c === "list_items").length).toBe(before + 1);
  });

  it("imports the chosen .qmre files through the protection", async () => {
    await show();
    bridge.on("pick_qmre", ["/h/a.qmre", "/h/b.qmre"]);
    bridge.on("protect", []);
    fireEvent.click(button("Importer un .qmre…"));
    await settle();
    expect(bridge.calls.find((c) => c.cmd === "protect")?.args).toEqual({ paths: ["/h/a.qmre", "/h/b.qmre"] });
  });
});

describe("locking", () => {
  it("locks and then asks the root to read the status", async () => {
    const onLock = vi.fn();
    await show({ onLock });
    fireEvent.click(button("Verrouiller"));
    await settle();
    expect(onLock).toHaveBeenCalledTimes(1);
  });

  it("during an operation asks first, and a refusal keeps the window", async () => {
    const onLock = vi.fn();
    await show({ onLock });
    bridge.hold("protect");
    bridge.on("take_pending_paths", ["/h/x"]);
    await act(async () => bridge.emit("qm-paths-pending"));
    await settle();
    vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(button("Verrouiller"));
    await settle();
    expect(window.confirm).toHaveBeenCalledWith("Une opération est en cours. Verrouiller quand même ?");
    expect(commands()).not.toContain("lock");
    expect(onLock).not.toHaveBeenCalled();
  });

  it("a failed lock leaves the window", async () => {
    const onLock = vi.fn();
    bridge.fail("lock", "non");
    await show({ onLock });
    fireEvent.click(button("Verrouiller"));
    await settle();
    expect(onLock).not.toHaveBeenCalled();
    expect(toasts()).toEqual([]);
  });
});

describe("page idle lock and toasts (fake timers)", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("locks between 60 and 75 s without input for one minute", async () => {
    const onLock = vi.fn();
    await show({ autolockMinutes: 1, onLock });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(59_999);
    });
    expect(commands()).not.toContain("lock");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(15_000);
    });
    expect(commands().filter((c) => c === "lock")).toHaveLength(1);
    expect(onLock).toHaveBeenCalledTimes(1);
  });

  it("never locks while an operation runs", async () => {
    const onLock = vi.fn();
    await show({ autolockMinutes: 1, onLock });
    const held = bridge.hold("protect");
    bridge.on("take_pending_paths", ["/h/big"]);
    await act(async () => bridge.emit("qm-paths-pending"));
    await settle();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300_000);
    });
    expect(commands()).not.toContain("lock");
    expect(commands()).toContain("activity");
    held.resolve([]);
    await settle();
    // idle time counts from the last check that saw the operation
    await act(async () => {
      await vi.advanceTimersByTimeAsync(59_999);
    });
    expect(onLock).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(15_000);
    });
    expect(onLock).toHaveBeenCalledTimes(1);
  });

  it("never runs with auto-lock off", async () => {
    await show({ autolockMinutes: 0 });
    fireEvent.mouseMove(window);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3_600_000);
    });
    expect(commands()).not.toContain("activity");
    expect(commands()).not.toContain("lock");
  });

  it("the protection effect plays once and leaves the progress line uncovered during a long protection", async () => {
    await show();
    const held = bridge.hold("protect");
    await act(async () => bridge.emit(DRAG_EVENTS.drop, { paths: ["/h/big"], position: { x: 1, y: 1 } }));
    expect(document.querySelector(".qm-protect-fx")).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(700);
    });
    expect(document.querySelector(".qm-protect-fx")).toBeNull();
    expect(screen.getByText("Sécurisation de 1 élément(s)…")).toBeInTheDocument();

    // A second protection queued behind the first gets its own full play.
    await act(async () => bridge.emit(DRAG_EVENTS.drop, { paths: ["/h/next"], position: { x: 1, y: 1 } }));
    held.resolve([{ path: "/h/big", ok: true, message: "« big » sécurisé." }]);
    await settle();
    expect(document.querySelector(".qm-protect-fx")).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(699);
    });
    expect(document.querySelector(".qm-protect-fx")).not.toBeNull();
  });

  it("an information toast lasts 5 s and an error toast 9 s", async () => {
    await show();
    bridge.fail("pick_qmre", "Dialogue impossible");
    await act(async () => bridge.emit("qm-app-lock", "firefox"));
    fireEvent.click(button("Importer un .qmre…"));
    await settle();
    expect(toasts()).toEqual([
      "Application suspendue : firefox. Authentifiez-vous pour l'autoriser.",
      "!Dialogue impossible",
    ]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5_000);
    });
    expect(toasts()).toEqual(["!Dialogue impossible"]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4_000);
    });
    expect(toasts()).toEqual([]);
  });

  it("a toast closes at once with its own button, and the others stay to their time", async () => {
    await show();
    await act(async () => bridge.emit("qm-app-lock", "firefox"));
    await act(async () => bridge.emit("qm-app-lock", "gimp"));
    const first = document.querySelectorAll<HTMLElement>(".toasts .toast")[0];
    fireEvent.click(within(first).getByRole("button", { name: "Fermer le message" }));
    expect(toasts()).toEqual(["Application suspendue : gimp. Authentifiez-vous pour l'autoriser."]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5_000);
    });
    expect(toasts()).toEqual([]);
  });
});

describe("showing", () => {
  it("imports waiting entries once and toasts the count and each failure", async () => {
    list = [
      item({ id: "1", stored: false, pendingImport: true, legacyExists: true, qmrePath: "/h/a.qmre" }),
      item({ id: "2", stored: false, pendingImport: true, legacyExists: true, qmrePath: "/h/b.qmre" }),
    ];
    bridge.on("migrate_items", [
      { path: "/h/a.qmre", ok: true, message: "« a » importé dans le coffre." },
      { path: "/h/b.qmre", ok: false, message: "Échec d'authentification : clé incorrecte ou fichier altéré" },
    ]);
    await show();
    expect(commands().filter((c) => c === "migrate_items")).toHaveLength(1);
    expect(toasts()).toEqual([
      "1 élément(s) importé(s) dans le coffre interne.",
      "!b.qmre : Échec d'authentification : clé incorrecte ou fichier altéré",
    ]);
  });

  it("shows the migration notice until it is dismissed", async () => {
    bridge.on("migration_key", "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH");
    bridge.fail("recovery_dismiss", "non");
    await show();
    expect(screen.getByText("Quillmere 0.4.0 : nouvelle clé de récupération")).toBeInTheDocument();
    fireEvent.click(button("J'ai conservé ma nouvelle clé"));
    await settle();
    expect(document.querySelector(".key")!.textContent).toBe("AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH");
    // The key only breaks between its groups.
    expect([...document.querySelectorAll(".key .key-group")].map((g) => g.textContent)).toEqual([
      "AAAA-", "BBBB-", "CCCC-", "DDDD-", "EEEE-", "FFFF-", "GGGG-", "HHHH",
    ]);
    bridge.on("recovery_dismiss", null);
    fireEvent.click(button("J'ai conservé ma nouvelle clé"));
    await settle();
    expect(screen.queryByText("Quillmere 0.4.0 : nouvelle clé de récupération")).toBeNull();
  });

  it("the new-key notice keeps the focus and ignores Escape and clicks outside", async () => {
    bridge.on("migration_key", "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH");
    await show();
    const notice = screen.getByRole("dialog", { name: "Quillmere 0.4.0 : nouvelle clé de récupération" });
    expect(notice.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.click(notice.parentElement!);
    for (let i = 0; i < 5; i++) fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: i % 2 === 0 });
    expect(notice.contains(document.activeElement)).toBe(true);
    expect(screen.getByRole("dialog")).toBe(notice);
    expect(commands()).not.toContain("recovery_dismiss");
  });

  it("plays the confetti once after a vault was created", async () => {
    sessionStorage.setItem("qm-vault-created", "1");
    const { container } = await show();
    expect(sessionStorage.getItem("qm-vault-created")).toBeNull();
    expect(container.querySelector(".qm-confetti")).not.toBeNull();
  });

  it("opens the settings on the tray's request and follows nothing once removed", async () => {
    const { unmount } = await show({ autolockMinutes: 5 });
    await act(async () => bridge.emit("qm-open-settings"));
    expect(screen.getByTestId("settings-dialog")).toBeInTheDocument();
    unmount();
    await settle();
    for (const event of ["qm-progress", "qm-paths-pending", "qm-app-lock", "qm-open-settings", DRAG_EVENTS.drop]) {
      expect(bridge.listenerCount(event)).toBe(0);
    }
  });

  it.each([
    ["without a note, runs the second-vault wizard", null, true],
    ["with a note, stays on the settings", 1_750_000_000, false],
  ])("the settings' second-vault switch %s", async (_name, note, wizard) => {
    bridge.on("second_vault_status", note);
    await show();
    fireEvent.click(button("Paramètres"));
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: "Confidentialité" }));
    await settle();
    const toggle = screen.getByRole("switch", { name: "Activer le second coffre" });
    expect(toggle.getAttribute("aria-checked")).toBe(String(note !== null));
    fireEvent.click(toggle);
    await settle();
    expect(screen.queryByText("Créer le second coffre") !== null).toBe(wizard);
    expect(screen.queryByTestId("settings-dialog") === null).toBe(wizard);
  });

  it("the tray's request while the settings are open keeps their tab", async () => {
    await show();
    fireEvent.click(button("Paramètres"));
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: "À propos" }));
    await act(async () => bridge.emit("qm-open-settings"));
    await settle();
    expect(within(screen.getByTestId("settings-dialog")).getByRole("tab", { selected: true })).toHaveTextContent("À propos");
  });

  it("cancelling the second-vault wizard brings the settings back on their first tab", async () => {
    bridge.on("second_vault_status", null);
    bridge.on("setup_cancel", null);
    await show();
    fireEvent.click(button("Paramètres"));
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: "Confidentialité" }));
    await settle();
    fireEvent.click(screen.getByRole("switch", { name: "Activer le second coffre" }));
    await settle();
    fireEvent.click(button("Annuler"));
    await settle();
    expect(commands()).toContain("setup_cancel");
    expect(within(screen.getByTestId("settings-dialog")).getByRole("tab", { selected: true })).toHaveTextContent("Général");
  });
});
