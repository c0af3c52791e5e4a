import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "../test/fakeBridge";

const bridge = makeFakeBridge();
vi.mock("../bridge", () => bridge);

const { JournalView, failuresIn24h, shownEntries } = await import("./JournalView");
type JournalEntry = import("../types").JournalEntry;

async function settle() {
  for (let i = 0; i < 6; i++) await act(async () => {});
}

const NOW = 1_800_000_000;
const entry = (kind: string, detail: string, method = "", ts = NOW - 60): JournalEntry => ({ ts, kind, detail, method });

// One entry per kind the filters care about, plus one the page has no label for.
const mixed: JournalEntry[] = [
  entry("unlock", "Coffre ouvert", "password"),
  entry("unlockItem", "Rendu : a.txt"),
  entry("open", "Ouvert en lecture seule : b.pdf"),
  entry("lock", "Verrouillé (inactivité)"),
  entry("fail", "Mot de passe incorrect", "password"),
  entry("protect", "Sécurisé : c"),
  entry("settings", "Réglages enregistrés"),
  entry("security", "Photo d'intrusion enregistrée", "photo"),
  entry("rekey", "Clé changée"),
];

const details = () => [...document.querySelectorAll("tbody tr td:last-child")].map((td) => td.textContent);
const button = (name: string) => screen.getByRole("button", { name });

let toast: ReturnType<typeof vi.fn<(text: string, err?: boolean) => void>>;
let page: { entries: JournalEntry[]; unreadable: number };

beforeEach(() => {
  bridge.calls.length = 0;
  page = { entries: mixed, unreadable: 0 };
  bridge.on("journal_list", () => page);
  toast = vi.fn();
});

async function show() {
  const view = render(<JournalView toast={toast} />);
  await settle();
  return view;
}

describe("which entries are shown", () => {
  it.each([
    ["all", mixed.map((e) => e.detail)],
    ["fail", ["Mot de passe incorrect"]],
    ["lock", ["Verrouillé (inactivité)"]],
    ["unlock", ["Coffre ouvert", "Rendu : a.txt", "Ouvert en lecture seule : b.pdf"]],
    ["other", ["Sécurisé : c", "Réglages enregistrés", "Photo d'intrusion enregistrée", "Clé changée"]],
  ] as const)("filter %s keeps its kinds in the order received", (filter, expected) => {
    expect(shownEntries(mixed, filter, "").map((e) => e.detail)).toEqual(expected);
  });

  it.each([
    ["photo", ["Photo d'intrusion enregistrée"], "the method, though it is not shown"],
    ["échec", ["Mot de passe incorrect"], "the French kind label"],
    ["  DÉVERROUILLAGE ", ["Coffre ouvert", "Rendu : a.txt"], "labels, trimmed and in any case"],
    ["rekey", ["Clé changée"], "the kind itself when it has no label"],
    ["b.pdf", ["Ouvert en lecture seule : b.pdf"], "the detail"],
  ])("search %j matches %s", (search, expected) => {
    expect(shownEntries(mixed, "all", search).map((e) => e.detail)).toEqual(expected);
  });

  it("combines the filter and the search", () => {
    expect(shownEntries(mixed, "fail", "photo")).toEqual([]);
    expect(shownEntries(mixed, "other", "photo").map((e) => e.kind)).toEqual(["security"]);
  });
});

describe("failures of the last 24 hours", () => {
  const nowMs = NOW * 1000 + 500;
  it.each([
    [NOW - 86_400, 0, "an entry exactly a day old is out"],
    [NOW - 86_399, 1, "an entry a second younger is in"],
    [NOW + 10, 1, "an entry from a clock ahead is in"],
  ])("ts %i counts %i (%s)", (ts, count) => {
    // The fraction of the current second counts: NOW.5 − 86400 > NOW − 86400.
    expect(failuresIn24h([entry("fail", "x", "", ts)], nowMs)).toBe(count);
  });

  it("counts only failures, whatever the filter and search show", async () => {
    vi.spyOn(Date, "now").mockReturnValue(NOW * 1000);
    page = {
      entries: [...mixed, entry("fail", "PIN incorrect", "pin", NOW - 3600), entry("fail", "Vieux", "", NOW - 90_000)],
      unreadable: 0,
    };
    await show();
    expect(screen.getByText("2 échec(s) sur 24 h")).toHaveClass("tag", "ko");
    fireEvent.click(screen.getByRole("tab", { name: "Verrouillages" }));
    fireEvent.change(screen.getByLabelText("Rechercher dans le journal"), { target: { value: "zzz" } });
    expect(screen.getByText("2 échec(s) sur 24 h")).toBeInTheDocument();
  });

  it("shows no tag without a recent failure", async () => {
    page = { entries: [entry("unlock", "Coffre ouvert")], unreadable: 0 };
    await show();
    expect(screen.queryByText(/échec\(s\) sur 24 h/)).toBeNull();
  });
});

describe("the list", () => {
  it("shows a spinner until the first answer", async () => {
    const held = bridge.hold("journal_list");
    render(<JournalView toast={toast} />);
    await settle();
    expect(document.querySelector(".empty .spinner")).not.toBeNull();
    expect(button("Effacer le journal")).toBeDisabled();
    held.resolve({ entries: mixed, unreadable: 0 });
    await settle();
    expect(document.querySelector(".spinner")).toBeNull();
    expect(details()).toHaveLength(mixed.length);
  });

  it("draws one row per entry with its tag colour, a flash on photo rows and no method", async () => {
    await show();
    const rows = [...document.querySelectorAll("tbody tr")];
    const tags = rows.map((r) => r.querySelector(".tag")!.className);
    expect(tags).toEqual(["tag ok", "tag", "tag", "tag", "tag ko", "tag ok", "tag", "tag", "tag"]);
    expect(rows.map((r) => r.querySelector(".tag")!.textContent)).toEqual([
      "Déverrouillage",
      "Déverrouillage définitif",
      "Lecture seule",
      "Verrouillage",
      "Échec",
      "Sécurisation",
      "Réglages",
      "Sécurité",
      "rekey",
    ]);
    expect(rows.filter((r) => r.classList.contains("qm-photo-flash"))).toHaveLength(1);
    expect(rows[7]).toHaveClass("qm-photo-flash");
    expect(rows.map((r) => (r as HTMLElement).style.getPropertyValue("--i"))).toEqual(rows.map((_, i) => String(i)));
    expect(document.querySelector("tbody")).toHaveClass("qm-cascade");
    expect(screen.queryByText("password")).toBeNull();
    expect([...document.querySelectorAll("th")].map((th) => th.textContent)).toEqual(["Date", "Type", "Détail"]);
  });

  it("tells an empty journal from a filter that matches nothing", async () => {
    await show();
    fireEvent.change(screen.getByLabelText("Rechercher dans le journal"), { target: { value: "zzz" } });
    expect(screen.getByText("Aucun évènement ne correspond aux filtres.")).toHaveClass("empty");
    expect(button("Effacer le journal")).toBeEnabled();
    expect(document.querySelector("table")).toBeNull();
  });

  it("marks the selected filter tab", async () => {
    await show();
    const tab = screen.getByRole("tab", { name: "Échecs" });
    fireEvent.click(tab);
    expect(tab).toHaveAttribute("aria-selected", "true");
    expect(tab).toHaveClass("journal-tab", "current");
    expect(screen.getByRole("tab", { name: "Tous" })).not.toHaveClass("current");
    expect(details()).toEqual(["Mot de passe incorrect"]);
  });

  it("reports skipped unreadable entries", async () => {
    page = { entries: mixed, unreadable: 3 };
    await show();
    expect(screen.getByText("3 entrée(s) illisible(s) ou altérée(s) ignorée(s).")).toHaveClass("error");
  });

  it("reads the journal again on Actualiser and keeps each answer as it came", async () => {
    await show();
    page = { entries: [entry("lock", "Verrouillé (manuel)")], unreadable: 0 };
    fireEvent.click(button("Actualiser"));
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "journal_list")).toHaveLength(2);
    expect(details()).toEqual(["Verrouillé (manuel)"]);
  });

  it.each([
    ["an empty answer", () => bridge.on("journal_list", { entries: [], unreadable: 0 }), false],
    ["a failed read", () => bridge.fail("journal_list", "Coffre verrouillé : déverrouillez Quillmere d'abord."), true],
  ])("after %s shows an empty journal with clearing disabled", async (_, arrange, toasted) => {
    arrange();
    await show();
    expect(screen.getByText("Le journal est vide.")).toBeInTheDocument();
    expect(button("Effacer le journal")).toBeDisabled();
    if (toasted) expect(toast).toHaveBeenCalledWith("Coffre verrouillé : déverrouillez Quillmere d'abord.", true);
    else expect(toast).not.toHaveBeenCalled();
  });
});

describe("clearing the journal", () => {
  async function openDialog() {
    await show();
    fireEvent.click(button("Effacer le journal"));
    return screen.getByRole("dialog", { name: "Effacer le journal" });
  }
  const passwordField = () => screen.getByPlaceholderText("Mot de passe maître") as HTMLInputElement;

  it("opens with an empty, focused password field and a disabled Effacer", async () => {
    const dialog = await openDialog();
    expect(dialog).toHaveTextContent(
      "Toutes les entrées seront supprimées définitivement. Confirmez avec votre mot de passe maître.",
    );
    expect(passwordField()).toHaveFocus();
    expect(passwordField().type).toBe("password");
    expect(button("Effacer")).toBeDisabled();
  });

  it("on success closes, toasts and shows the core's single entry", async () => {
    bridge.on("journal_clear", () => {
      page = { entries: [entry("security", "Journal effacé")], unreadable: 0 };
      return null;
    });
    await openDialog();
    fireEvent.change(passwordField(), { target: { value: "Correct horse 42!" } });
    // Enter in the field submits, as the button does.
    fireEvent.submit(passwordField().form!);
    await settle();
    expect(bridge.calls.find((c) => c.cmd === "journal_clear")?.args).toEqual({ password: "Correct horse 42!" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(toast).toHaveBeenCalledWith("Journal effacé.");
    expect(details()).toEqual(["Journal effacé"]);
  });

  it.each(["Mot de passe incorrect.", "Trop de tentatives. Réessayez dans 30 s."])(
    "keeps the dialog open with the core's text %j and an empty field",
    async (text) => {
      bridge.fail("journal_clear", text);
      await openDialog();
      fireEvent.change(passwordField(), { target: { value: "wrong" } });
      fireEvent.click(button("Effacer"));
      await settle();
      expect(screen.getByRole("dialog")).toHaveTextContent(text);
      expect(passwordField().value).toBe("");
      expect(button("Effacer")).toBeDisabled();
      expect(toast).not.toHaveBeenCalled();
    },
  );

  it("cannot be closed or sent twice while the request runs", async () => {
    const held = bridge.hold("journal_clear");
    await openDialog();
    fireEvent.change(passwordField(), { target: { value: "pw" } });
    fireEvent.click(button("Effacer"));
    await settle();
    expect(button("Vérification…")).toBeDisabled();
    expect(button("Annuler")).toBeDisabled();
    fireEvent.click(document.querySelector(".overlay")!);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    fireEvent.submit(passwordField().form!);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(bridge.calls.filter((c) => c.cmd === "journal_clear")).toHaveLength(1);
    held.reject("Mot de passe incorrect.");
    await settle();
    expect(button("Annuler")).toBeEnabled();
  });

  it("closes on Annuler and on a click outside the card, not on one inside", async () => {
    await openDialog();
    fireEvent.click(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    fireEvent.click(document.querySelector(".overlay")!);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(button("Effacer le journal"));
    fireEvent.click(button("Annuler"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("is a modal: Tab stays inside, Escape closes and the focus goes back to the opener", async () => {
    await show();
    const opener = button("Effacer le journal");
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog");
    fireEvent.change(passwordField(), { target: { value: "pw" } });
    for (let i = 0; i < 4; i++) {
      fireEvent.keyDown(document.activeElement!, { key: "Tab" });
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("starts afresh each time it opens", async () => {
    bridge.fail("journal_clear", "Mot de passe incorrect.");
    await openDialog();
    fireEvent.change(passwordField(), { target: { value: "wrong" } });
    fireEvent.click(button("Effacer"));
    await settle();
    fireEvent.change(passwordField(), { target: { value: "typed" } });
    fireEvent.click(button("Annuler"));
    fireEvent.click(button("Effacer le journal"));
    expect(passwordField().value).toBe("");
    expect(screen.queryByText("Mot de passe incorrect.")).toBeNull();
  });
});
