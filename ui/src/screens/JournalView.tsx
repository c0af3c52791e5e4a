import { useCallback, useEffect, useRef, useState, type CSSProperties, type FormEvent } from "react";
import * as api from "../api";
import { Dialog } from "../components/Dialog";
import { Tabs } from "../components/Tabs";
import { formatDate } from "../lib/format";
import { errorText } from "../lib/text";
import type { JournalEntry, JournalPage } from "../types";
import type { ToastFn } from "../vault/toasts";

export const journalKindLabels: Readonly<Record<string, string>> = {
  unlock: "Déverrouillage",
  lock: "Verrouillage",
  open: "Lecture seule",
  unlockItem: "Déverrouillage définitif",
  protect: "Sécurisation",
  fail: "Échec",
  settings: "Réglages",
  security: "Sécurité",
};

export type JournalFilterId = "all" | "fail" | "lock" | "unlock" | "other";

const UNLOCK_KINDS = ["unlock", "unlockItem", "open"];
const NAMED_KINDS = ["fail", "lock", ...UNLOCK_KINDS];

export const journalFilters: ReadonlyArray<{ id: JournalFilterId; label: string; keeps: (kind: string) => boolean }> = [
  { id: "all", label: "Tous", keeps: () => true },
  { id: "fail", label: "Échecs", keeps: (k) => k === "fail" },
  { id: "lock", label: "Verrouillages", keeps: (k) => k === "lock" },
  { id: "unlock", label: "Déverrouillages", keeps: (k) => UNLOCK_KINDS.includes(k) },
  { id: "other", label: "Autres", keeps: (k) => !NAMED_KINDS.includes(k) },
];

export function kindLabelOf(kind: string): string {
  return Object.hasOwn(journalKindLabels, kind) ? journalKindLabels[kind] : kind;
}

/** Entries kept by the filter and matching the search, in the order received. */
export function shownEntries(entries: readonly JournalEntry[], filter: JournalFilterId, search: string): JournalEntry[] {
  const keeps = (journalFilters.find((f) => f.id === filter) ?? journalFilters[0]).keeps;
  const q = search.trim().toLowerCase();
  return entries.filter(
    (e) =>
      keeps(e.kind) &&
      (q === "" ||
        e.detail.toLowerCase().includes(q) ||
        e.method.toLowerCase().includes(q) ||
        kindLabelOf(e.kind).toLowerCase().includes(q)),
  );
}

/** Failed attempts of the whole page younger than a day, at `nowMs`. */
export function failuresIn24h(entries: readonly JournalEntry[], nowMs: number): number {
  const since = nowMs / 1000 - 86_400;
  return entries.filter((e) => e.kind === "fail" && e.ts > since).length;
}

function tagClass(kind: string): string {
  if (kind === "fail") return "tag ko";
  if (kind === "unlock" || kind === "protect") return "tag ok";
  return "tag";
}

// The core's answer is trusted for shape, but a missing list must not take the view down.
function asPage(answer: unknown): JournalPage {
  const page = (answer ?? {}) as Partial<JournalPage>;
  return {
    entries: Array.isArray(page.entries) ? page.entries : [],
    unreadable: typeof page.unreadable === "number" ? page.unreadable : 0,
  };
}

const EMPTY_PAGE: JournalPage = { entries: [], unreadable: 0 };

export interface JournalViewProps {
  toast: ToastFn;
}

export function JournalView({ toast }: JournalViewProps) {
  const [page, setPage] = useState<JournalPage | null>(null);
  const [filter, setFilter] = useState<JournalFilterId>("all");
  const [search, setSearch] = useState("");
  const [clearOpen, setClearOpen] = useState(false);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [clearError, setClearError] = useState("");
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const reload = useCallback(
    () =>
      api.journalList().then(
        (answer) => {
          if (alive.current) setPage(asPage(answer));
        },
        (e) => {
          if (!alive.current) return;
          toast(errorText(e), true);
          setPage(EMPTY_PAGE);
        },
      ),
    [toast],
  );

  useEffect(() => {
    reload();
  }, [reload]);

  const openClear = () => {
    setClearError("");
    setPassword("");
    setClearOpen(true);
  };

  const closeClear = () => {
    if (!busy) setClearOpen(false);
  };

  const submitClear = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || password === "") return;
    setBusy(true);
    setClearError("");
    try {
      await api.journalClear(password);
      if (!alive.current) return;
      setClearOpen(false);
      toast("Journal effacé.");
      reload();
    } catch (err) {
      if (alive.current) setClearError(errorText(err));
    } finally {
      if (alive.current) {
        setBusy(false);
        setPassword("");
      }
    }
  };

  const entries = page?.entries ?? [];
  const shown = shownEntries(entries, filter, search);
  const fails = failuresIn24h(entries, Date.now());

  return (
    <div className="content" data-testid="journal-view">
      <Tabs
        tabs={journalFilters}
        current={filter}
        onSelect={setFilter}
        className="journal-tabs"
        tabClassName="journal-tab"
        label="Filtrer le journal"
      />

      <div className="row journal-bar">
        <input
          className="journal-search"
          placeholder="Rechercher…"
          aria-label="Rechercher dans le journal"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="spacer" />
        {fails > 0 && <span className="tag ko">{fails} échec(s) sur 24 h</span>}
        <button type="button" onClick={() => reload()}>
          Actualiser
        </button>
        <button type="button" className="danger" disabled={entries.length === 0} onClick={openClear}>
          Effacer le journal
        </button>
      </div>

      <div className="info">
        Le journal est chiffré : seules les personnes connaissant votre mot de passe (ou ayant déverrouillé Quillmere)
        peuvent le lire. Les tentatives échouées y sont inscrites même lorsque le coffre est verrouillé. Les entrées de
        plus de 7 jours sont purgées automatiquement.
      </div>

      {page !== null && page.unreadable > 0 && (
        <div className="error">{page.unreadable} entrée(s) illisible(s) ou altérée(s) ignorée(s).</div>
      )}

      {page === null ? (
        <div className="empty" aria-busy="true">
          <div className="spinner journal-spinner" />
        </div>
      ) : shown.length === 0 ? (
        <div className="empty">
          {entries.length === 0 ? "Le journal est vide." : "Aucun évènement ne correspond aux filtres."}
        </div>
      ) : (
        <table className="journal-table">
          <thead>
            <tr>
              <th>Date</th>
              <th>Type</th>
              <th>Détail</th>
            </tr>
          </thead>
          <tbody className="qm-cascade">
            {shown.map((e, i) => (
              <tr
                key={`${e.ts}-${i}`}
                className={e.method === "photo" ? "qm-photo-flash" : undefined}
                style={{ "--i": i } as CSSProperties}
              >
                <td className="nowrap">{formatDate(e.ts)}</td>
                <td>
                  <span className={tagClass(e.kind)}>{kindLabelOf(e.kind)}</span>
                </td>
                <td>{e.detail}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}

      {clearOpen && (
        <ClearJournalDialog
          password={password}
          setPassword={setPassword}
          busy={busy}
          error={clearError}
          onSubmit={submitClear}
          onClose={closeClear}
        />
      )}
    </div>
  );
}

interface ClearJournalDialogProps {
  password: string;
  setPassword: (value: string) => void;
  busy: boolean;
  error: string;
  onSubmit: (e: FormEvent) => void;
  onClose: () => void;
}

// While the request runs the dialog stays: its answer decides what it shows next.
function ClearJournalDialog({ password, setPassword, busy, error, onSubmit, onClose }: ClearJournalDialogProps) {
  return (
    <Dialog onClose={onClose} locked={busy} className="card stack" label="Effacer le journal" onSubmit={onSubmit}>
      <h1>Effacer le journal</h1>
      <h2>Toutes les entrées seront supprimées définitivement. Confirmez avec votre mot de passe maître.</h2>
      {/* No autoFocus: the modal gives the first field the focus once it knows whom to give it back to. */}
      <input
        type="password"
        placeholder="Mot de passe maître"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      {error && <div className="error">{error}</div>}
      <div className="row">
        <div className="spacer" />
        <button type="button" disabled={busy} onClick={onClose}>
          Annuler
        </button>
        <button type="submit" className="danger" disabled={busy || password === ""}>
          {busy ? "Vérification…" : "Effacer"}
        </button>
      </div>
    </Dialog>
  );
}
