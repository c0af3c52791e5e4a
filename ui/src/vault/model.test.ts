import { describe, expect, it } from "vitest";
import {
  filterAndSort,
  INITIAL_SORT,
  migrationToasts,
  missingFolder,
  nextSort,
  progressDetail,
  progressWidth,
  protectToasts,
  restoreText,
  rowState,
  sortMark,
  droppedPaths,
} from "./model";
import { itemView } from "../test/items";
import type { ItemView } from "../types";

const name = (p: string) => p.split(/[\\/]/).pop() || p;

const item = itemView;

const items: ItemView[] = [
  item({ id: "a", name: "Été", kind: "folder", size: 30, protectedAt: 100, location: "/home/u/Docs" }),
  item({ id: "b", name: "zèbre.txt", kind: "file", size: 5, protectedAt: 300, location: "/home/u/Bureau" }),
  item({ id: "c", name: "Avis.pdf", kind: "file", size: 5, protectedAt: 100, location: "/mnt/Archives" }),
  item({ id: "d", name: "etude.odt", kind: "file", size: 1000, protectedAt: 200, location: "" }),
];
const ids = (list: ItemView[]) => list.map((i) => i.id).join("");

describe("table filter and order", () => {
  it.each([
    ["", INITIAL_SORT, "bdac"], // newest first; a and c tie and keep index order
    ["", { key: "protectedAt", asc: true }, "acdb"],
    ["", { key: "name", asc: true }, "cadb"], // French collation: Avis, Été, etude, zèbre
    ["", { key: "size", asc: true }, "bcad"],
    ["", { key: "size", asc: false }, "dabc"], // b and c tie: index order kept
    ["", { key: "kind", asc: true }, "bcda"], // "file" before "folder"
    ["", { key: "location", asc: true }, "dbac"],
    ["  BUREAU ", INITIAL_SORT, "b"],
    ["É", INITIAL_SORT, "a"],
    ["ete", INITIAL_SORT, ""], // no folding of accents
    ["archives", INITIAL_SORT, "c"],
    ["nothing", INITIAL_SORT, ""],
  ] as const)("query %j sort %j gives %s", (query, sort, expected) => {
    expect(ids(filterAndSort(items, query, sort))).toBe(expected);
  });

  it("never changes the list it is given", () => {
    const copy = [...items];
    filterAndSort(items, "", { key: "name", asc: false });
    expect(items).toEqual(copy);
  });

  it("header clicks: new key ascending, same key flips", () => {
    let sort = INITIAL_SORT;
    expect(sortMark(sort, "protectedAt")).toBe(" ▼");
    sort = nextSort(sort, "name");
    expect(sort).toEqual({ key: "name", asc: true });
    expect(sortMark(sort, "name")).toBe(" ▲");
    expect(sortMark(sort, "size")).toBe("");
    expect(nextSort(sort, "name")).toEqual({ key: "name", asc: false });
  });
});

describe("row state", () => {
  it.each([
    [{ stored: true, pendingImport: true, legacyExists: true }, "stored", "Dans le coffre", "tag ok"],
    [{ stored: false, pendingImport: true, legacyExists: true }, "importable", "À importer", "tag"],
    [{ stored: false, pendingImport: true, legacyExists: false }, "qmreMissing", ".qmre introuvable", "tag ko"],
    [{ stored: false, pendingImport: false, legacyExists: true }, "contentMissing", "Contenu manquant", "tag ko"],
  ])("%j", (flags, kind, tag, tagClass) => {
    expect(rowState(item(flags))).toEqual({ kind, tag, tagClass });
  });
});

describe("restore", () => {
  it.each([
    [{ kind: "folder", location: "/home/u/Docs", locationExists: true },
      "Le dossier redeviendra normal, lisible par tous, à son emplacement d'origine (/home/u/Docs). Il sera retiré du coffre."],
    [{ kind: "file", location: "/gone", locationExists: false },
      "Le fichier redeviendra normal, lisible par tous, à son emplacement d'origine (dossier disparu : un autre dossier vous sera demandé). Il sera retiré du coffre."],
  ])("confirmation text for %j", (over, text) => {
    expect(restoreText(item(over))).toBe(text);
  });

  it.each([
    ["DOSSIER_ABSENT:/home/u/Gone", "/home/u/Gone"],
    ["DOSSIER_ABSENT:", ""],
    ["Élément introuvable dans ce coffre.", null],
    ["Erreur DOSSIER_ABSENT:/x", null],
  ])("%j names the missing folder %j", (text, folder) => {
    expect(missingFolder(text)).toBe(folder);
  });
});

describe("progress", () => {
  it.each([
    [null, "", "15%"],
    [{ path: "/a/b.bin", phase: "protect", done: 0, total: 0 }, "", "15%"],
    [{ path: "/a/b.bin", phase: "protect", done: 1, total: 3 }, "b.bin — 33 %", `${(1 / 3) * 100}%`],
    [{ path: "C:\\x\\y.doc", phase: "unlock", done: 999, total: 1000 }, "y.doc — 99 %", "99.9%"],
    [{ path: "/a/b", phase: "open", done: 5, total: 5 }, "b — 100 %", "100%"],
  ])("%j", (payload, detail, width) => {
    expect(progressDetail(payload, name)).toBe(detail);
    expect(progressWidth(payload)).toBe(width);
  });
});

describe("batch toasts", () => {
  const results = [
    { path: "/h/a.txt", ok: true, message: "« a.txt » est sécurisé dans le coffre." },
    { path: "/h/b", ok: false, message: "Élément introuvable." },
    { path: "/h/c", ok: true, message: "« c » est sécurisé dans le coffre." },
  ];

  it("protection: one toast per path in order, failures as errors named by file", () => {
    expect(protectToasts(results, name)).toEqual([
      ["« a.txt » est sécurisé dans le coffre.", false],
      ["b : Élément introuvable.", true],
      ["« c » est sécurisé dans le coffre.", false],
    ]);
  });

  it.each([
    [results, [["2 élément(s) importé(s) dans le coffre interne.", false], ["b : Élément introuvable.", true]]],
    [[results[1]], [["b : Élément introuvable.", true]]],
    [[], []],
    [
      [
        { path: "/h/d.qmre", ok: true, message: "« d » importé dans le coffre. Le fichier d'origine n'a pas pu être effacé (E) : il est resté intact à son emplacement." },
        results[1],
      ],
      [
        ["1 élément(s) importé(s) dans le coffre interne.", false],
        ["« d » importé dans le coffre. Le fichier d'origine n'a pas pu être effacé (E) : il est resté intact à son emplacement.", false],
        ["b : Élément introuvable.", true],
      ],
    ],
  ])("migration %#", (input, toasts) => {
    expect(migrationToasts(input, name)).toEqual(toasts);
  });
});

describe("dropped paths", () => {
  it.each([
    [{ paths: ["/a", "/b"], position: { x: 1, y: 2 } }, ["/a", "/b"]],
    [{ paths: [] }, []],
    [{ paths: ["/a", 3, ""] }, ["/a"]],
    [null, []],
    ["x", []],
  ])("%j", (payload, paths) => {
    expect(droppedPaths(payload)).toEqual(paths);
  });
});
