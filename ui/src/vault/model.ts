// Data of the vault window and the rules that shape it, kept apart from the
// component so they can be checked without a page.
import type { ItemView, OpResult, ProgressPayload } from "../types";

export type SortKey = "name" | "kind" | "size" | "protectedAt" | "location";

export interface SortState {
  key: SortKey;
  asc: boolean;
}

export const INITIAL_SORT: SortState = { key: "protectedAt", asc: false };

export const SORT_COLUMNS: ReadonlyArray<{ key: SortKey; label: string }> = [
  { key: "name", label: "Nom" },
  { key: "kind", label: "Type" },
  { key: "size", label: "Taille" },
  { key: "protectedAt", label: "Sécurisé le" },
  { key: "location", label: "Emplacement d'origine" },
];

const collator = new Intl.Collator("fr");

export function filterAndSort(items: readonly ItemView[], query: string, sort: SortState): ItemView[] {
  const q = query.trim().toLowerCase();
  const passing = q
    ? items.filter((item) => item.name.toLowerCase().includes(q) || item.location.toLowerCase().includes(q))
    : [...items];
  const sign = sort.asc ? 1 : -1;
  const compare =
    sort.key === "size" || sort.key === "protectedAt"
      ? (a: ItemView, b: ItemView) => (a[sort.key as "size"] - b[sort.key as "size"]) * sign
      : (a: ItemView, b: ItemView) => collator.compare(String(a[sort.key]), String(b[sort.key])) * sign;
  // Array sort is stable: equal values keep the index order in both directions.
  return passing.sort(compare);
}

export function nextSort(sort: SortState, key: SortKey): SortState {
  return sort.key === key ? { key, asc: !sort.asc } : { key, asc: true };
}

export function sortMark(sort: SortState, key: SortKey): string {
  if (sort.key !== key) return "";
  return sort.asc ? " ▲" : " ▼";
}

export type RowKind = "stored" | "importable" | "qmreMissing" | "contentMissing";

export interface RowState {
  kind: RowKind;
  tag: string;
  tagClass: string;
}

export function rowState(item: ItemView): RowState {
  if (item.stored) return { kind: "stored", tag: "Dans le coffre", tagClass: "tag ok" };
  if (item.pendingImport && item.legacyExists) return { kind: "importable", tag: "À importer", tagClass: "tag" };
  if (item.pendingImport) return { kind: "qmreMissing", tag: ".qmre introuvable", tagClass: "tag ko" };
  return { kind: "contentMissing", tag: "Contenu manquant", tagClass: "tag ko" };
}

export function kindLabel(item: ItemView): string {
  return item.kind === "folder" ? `Dossier (${item.fileCount})` : "Fichier";
}

export function restoreHeading(item: ItemView): string {
  return `Restaurer « ${item.name} » ?`;
}

export function restoreText(item: ItemView): string {
  const what = item.kind === "folder" ? "dossier" : "fichier";
  const where = item.locationExists
    ? ` (${item.location})`
    : " (dossier disparu : un autre dossier vous sera demandé)";
  return `Le ${what} redeviendra normal, lisible par tous, à son emplacement d'origine${where}. Il sera retiré du coffre.`;
}

export const DOSSIER_ABSENT = "DOSSIER_ABSENT:";

/** The missing destination named by a restore failure, or null for any other failure. */
export function missingFolder(text: string): string | null {
  return text.startsWith(DOSSIER_ABSENT) ? text.slice(DOSSIER_ABSENT.length) : null;
}

export function missingFolderQuestion(folder: string): string {
  return `Le dossier d'origine n'existe plus :\n${folder}\n\nChoisir un autre dossier de restauration ?`;
}

export const LABEL_RESTORE = "Restauration…";
export const LABEL_OPEN = "Ouverture en lecture seule…";
export const LABEL_MIGRATE = "Import des anciens fichiers .qmre dans le coffre…";

export function protectLabel(count: number): string {
  return `Sécurisation de ${count} élément(s)…`;
}

/** Progress line shown beside the busy label, empty until a payload with a total arrives. */
export function progressDetail(progress: ProgressPayload | null, name: (path: string) => string): string {
  if (!progress || !(progress.total > 0)) return "";
  return `${name(progress.path)} — ${Math.floor((progress.done / progress.total) * 100)} %`;
}

export function progressWidth(progress: ProgressPayload | null): string {
  if (!progress || !progress.total) return "15%";
  return `${(progress.done / progress.total) * 100}%`;
}

/** Toasts of a protection: each success with the core's message, each failure named by its file. */
export function protectToasts(results: readonly OpResult[], name: (path: string) => string): Array<[string, boolean]> {
  return results.map((r) => (r.ok ? [r.message, false] : [`${name(r.path)} : ${r.message}`, true]));
}

/** A success whose text goes on after "… dans le coffre.": what remains of the source. */
const saysWhatRemains = (message: string) => /dans le coffre\.\s+\S/.test(message);

/** Toasts of the migration: one count for the successes, each success that tells what remains of its
 *  old file, then one per failure. */
export function migrationToasts(results: readonly OpResult[], name: (path: string) => string): Array<[string, boolean]> {
  const imported = results.filter((r) => r.ok).length;
  const toasts: Array<[string, boolean]> = [];
  if (imported > 0) toasts.push([`${imported} élément(s) importé(s) dans le coffre interne.`, false]);
  for (const r of results) if (r.ok && saysWhatRemains(r.message)) toasts.push([r.message, false]);
  for (const r of results) if (!r.ok) toasts.push([`${name(r.path)} : ${r.message}`, true]);
  return toasts;
}

/** Paths of a drop notification; anything malformed counts as no path. */
export function droppedPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p.length > 0) : [];
}
