// The pieces the vault window is drawn from. They hold no state of their
// own: everything comes from useVaultWindow.
import { useLayoutEffect, useRef, useState } from "react";
import { Dialog } from "../components/Dialog";
import { KeyGroups } from "../components/KeyGroups";
import { Tabs } from "../components/Tabs";
import { innermostModal, tabbables } from "../lib/modal";
import { formatDate, formatSize } from "../lib/format";
import { baseName } from "../lib/text";
import { RecoveryPdfButton } from "../screens/SetupRecoveryPdf";
import type { ItemView } from "../types";
import {
  kindLabel,
  progressDetail,
  progressWidth,
  restoreHeading,
  restoreText,
  rowState,
  SORT_COLUMNS,
  sortMark,
  type SortKey,
  type SortState,
} from "./model";
import type { VaultTab } from "./state";
import { DEFAULT_PLACEMENT, placeToasts, type Placement } from "./toastPlace";
import type { ToastEntry, ToastFn } from "./toasts";
import type { VaultWindowModel } from "./useVaultWindow";

const WINDOW_TABS = [
  { id: "items", label: "Éléments" },
  { id: "journal", label: "Journal" },
] as const;

export function TopBar({
  tab,
  onTab,
  onSettings,
  onLock,
}: {
  tab: VaultTab;
  onTab: (tab: VaultTab) => void;
  onSettings: () => void;
  onLock: () => void;
}) {
  return (
    <div className="topbar">
      <div className="brand">
        <div className="logo">Q</div>
        Quillmere
      </div>
      <Tabs tabs={WINDOW_TABS} current={tab} onSelect={onTab} className="tabs" currentClassName="active" />
      <div className="spacer" />
      <button type="button" onClick={onSettings}>
        Paramètres
      </button>
      <button type="button" title="Verrouille le coffre et efface les copies temporaires" onClick={onLock}>
        Verrouiller
      </button>
    </div>
  );
}

// The file-manager entry is off until the user adds it: the hints name the road.
const SHELL_ENTRY_ROAD = "Paramètres › Général › « Activer »";

// Drawn here rather than taken from an emoji font, which many desktops lack.
function EmptyVaultIcon() {
  return (
    <svg
      className="empty-icon"
      data-testid="empty-icon"
      width="28"
      height="28"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <rect x="4" y="10.5" width="16" height="10.5" rx="2.5" />
      <path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" />
      <circle cx="12" cy="15.2" r="1.4" />
      <path d="M12 16.6v1.9" />
    </svg>
  );
}

/** The items tab. It stays built while the journal shows, so the search, the order and the scroll survive. */
export function ItemsPane({ w }: { w: VaultWindowModel }) {
  const { state, dispatch, busy } = w;
  const detail = progressDetail(state.lastProgress, baseName);
  return (
    <div className="content" style={state.activeTab === "items" ? undefined : { display: "none" }}>
      <div className={state.dragOver ? "drop over" : "drop"}>
        <strong>Glissez ici des fichiers ou dossiers à sécuriser</strong>
        Ou clic droit dans le gestionnaire de fichiers › « Sécuriser avec Quillmere », une fois cette entrée ajoutée par{" "}
        {SHELL_ENTRY_ROAD}. Le contenu chiffré est rangé dans le coffre interne : plus aucun fichier visible à son
        emplacement.
      </div>

      {busy && (
        <div>
          <div className="muted" style={{ fontSize: 12.5 }}>
            {state.busyLabel}
            {detail ? ` ${detail}` : ""}
          </div>
          <div className="progress">
            <div style={{ width: progressWidth(state.lastProgress) }} />
          </div>
        </div>
      )}

      <div className="row">
        <input
          placeholder="Rechercher…"
          aria-label="Rechercher"
          style={{ maxWidth: 320 }}
          value={state.query}
          onChange={(e) => dispatch({ type: "query", query: e.target.value })}
        />
        <div className="spacer" />
        <button
          type="button"
          className="small"
          title="Importer un ancien fichier .qmre dans ce coffre"
          disabled={busy}
          onClick={w.importQmre}
        >
          Importer un .qmre…
        </button>
      </div>

      {w.visible.length === 0 ? (
        <div className="empty">
          {state.items.length > 0 ? (
            "Aucun résultat pour cette recherche."
          ) : (
            <>
              <EmptyVaultIcon />
              <div style={{ color: "var(--text)", marginBottom: 6 }}>Aucun élément sécurisé</div>
              <div>
                Glissez un fichier ici ou utilisez le menu contextuel du gestionnaire de fichiers, une fois son entrée
                ajoutée par {SHELL_ENTRY_ROAD}.
              </div>
            </>
          )}
        </div>
      ) : (
        <ItemTable w={w} sort={state.sort} onSort={(key) => dispatch({ type: "sortBy", key })} />
      )}

      <div className="info">
        Après chiffrement vérifié, l'original est écrasé puis supprimé. Sur un SSD (TRIM, répartition d'usure), un
        système de fichiers à copie sur écriture (btrfs, ZFS) ou un dossier sauvegardé, synchronisé ou en instantanés,
        l'écrasement ne garantit pas qu'aucune copie antérieure ne subsiste : seul le chiffrement complet du disque
        couvre ces cas.
      </div>
    </div>
  );
}

function ItemTable({ w, sort, onSort }: { w: VaultWindowModel; sort: SortState; onSort: (key: SortKey) => void }) {
  return (
    <table>
      <thead>
        <tr>
          {/* A button in each sortable header, so that Tab reaches it and Enter or Space sorts. */}
          {SORT_COLUMNS.map((column) => (
            <th
              key={column.key}
              aria-sort={sort.key === column.key ? (sort.asc ? "ascending" : "descending") : undefined}
            >
              <button type="button" className="th-sort" onClick={() => onSort(column.key)}>
                {column.label}
                <span aria-hidden="true">{sortMark(sort, column.key)}</span>
              </button>
            </th>
          ))}
          <th>État</th>
          <th />
        </tr>
      </thead>
      <tbody className="qm-cascade">
        {w.visible.map((item) => (
          <ItemRow key={item.id} item={item} w={w} />
        ))}
      </tbody>
    </table>
  );
}

function ItemRow({ item, w }: { item: ItemView; w: VaultWindowModel }) {
  const row = rowState(item);
  const busy = w.busy;
  return (
    <tr data-id={item.id}>
      <td>{item.name}</td>
      <td className="muted">{kindLabel(item)}</td>
      <td className="muted">{formatSize(item.size)}</td>
      <td className="muted">{formatDate(item.protectedAt)}</td>
      <td className="loc" title={item.location}>
        {item.location}
      </td>
      <td>
        <span className={row.tagClass}>{row.tag}</span>
      </td>
      <td className="actions">
        {row.kind === "stored" && (
          <>
            <button type="button" className="small" disabled={busy} onClick={() => w.openReadOnly(item)}>
              Ouvrir
            </button>
            <button
              type="button"
              className="small"
              disabled={busy}
              onClick={() => w.dispatch({ type: "askRestore", item })}
            >
              Restaurer
            </button>
          </>
        )}
        {row.kind === "importable" && (
          <button type="button" className="small" disabled={busy} onClick={() => w.protectPaths([item.qmrePath])}>
            Importer
          </button>
        )}
        {(row.kind === "qmreMissing" || row.kind === "contentMissing") && (
          <button type="button" className="small" onClick={() => w.forget(item)}>
            Retirer de la liste
          </button>
        )}
      </td>
    </tr>
  );
}

export function RestoreBox({ item, onCancel, onRestore }: { item: ItemView; onCancel: () => void; onRestore: () => void }) {
  return (
    <Dialog onClose={onCancel} className="card stack" label={restoreHeading(item)}>
      <h1>{restoreHeading(item)}</h1>
      <p>{restoreText(item)}</p>
      <div className="row">
        <div className="spacer" />
        <button type="button" onClick={onCancel}>
          Annuler
        </button>
        <button type="button" className="primary" onClick={onRestore}>
          Restaurer
        </button>
      </div>
    </Dialog>
  );
}

// The old key is already revoked: only the explicit confirmation closes this.
const STAY_OPEN = () => {};
const MIGRATION_TITLE = "Quillmere 0.4.0 : nouvelle clé de récupération";

export function MigrationKeyNotice({ recoveryKey, toast, onKept }: { recoveryKey: string; toast: ToastFn; onKept: () => void }) {
  return (
    <Dialog onClose={STAY_OPEN} locked className="card stack" style={{ maxWidth: 560 }} label={MIGRATION_TITLE}>
      <h1>{MIGRATION_TITLE}</h1>
      <p>
        Votre coffre a été migré vers le magasin chiffré interne. Votre ancienne clé de récupération ne fonctionne
        plus : conservez celle-ci à la place.
      </p>
      <div className="key" data-shown-once>
        <KeyGroups value={recoveryKey} />
      </div>
      <div className="row">
        <button
          type="button"
          onClick={() => {
            navigator.clipboard?.writeText(recoveryKey).catch(() => {});
          }}
        >
          Copier
        </button>
        <RecoveryPdfButton toast={toast} />
      </div>
      <div className="warn">
        Le code PIN éventuel a été retiré : redéfinissez-le dans Paramètres. Les fichiers .qmre restés sur le
        disque sont importés dans le coffre automatiquement.
      </div>
      <div className="row">
        <div className="spacer" />
        <button type="button" className="primary" onClick={onKept}>
          J'ai conservé ma nouvelle clé
        </button>
      </div>
    </Dialog>
  );
}

const shownOnceBoxes = () =>
  Array.from(document.querySelectorAll("[data-shown-once]"), (el) => el.getBoundingClientRect()).filter(
    (r) => r.width > 0 && r.height > 0,
  );

/**
 * The toasts let clicks through to the controls under them (only their close
 * buttons take the pointer), and stand off whatever is shown only once.
 */
export function ToastList({ toasts, onDismiss }: { toasts: ToastEntry[]; onDismiss: (id: number) => void }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState<Placement | null>(DEFAULT_PLACEMENT);
  // Where the focus stood before a close button took it. Taken on the press as
  // well: an open modal pulls the focus off a button outside it before the click.
  // Coming from another toast's button keeps the place noted before it.
  const returnTo = useRef<Element | null>(null);
  const noteReturn = (el: EventTarget | null) => {
    if (el instanceof Node && ref.current?.contains(el)) return;
    returnTo.current = el instanceof Element && el !== document.body ? el : null;
  };
  const close = (id: number) => {
    const back = returnTo.current;
    returnTo.current = null;
    onDismiss(id);
    // Otherwise the focus goes down with the button, to the page's body.
    const box = innermostModal();
    const places = [back, box, ...tabbables(box ?? document.body).filter((el) => !ref.current?.contains(el))];
    for (const el of places) {
      if (!(el instanceof HTMLElement) || !el.isConnected) continue;
      el.focus();
      if (document.activeElement === el) return;
    }
  };

  useLayoutEffect(() => {
    const region = ref.current;
    if (!region) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const next = placeToasts(
        { width: window.innerWidth, height: window.innerHeight },
        { width: region.offsetWidth, height: region.offsetHeight },
        shownOnceBoxes(),
      );
      setPlace((prev) => (JSON.stringify(prev) === JSON.stringify(next) ? prev : next));
    };
    const soon = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    // A key or codes may appear, move or scroll without any toast changing.
    const watch = new MutationObserver(soon);
    watch.observe(document.body, { childList: true, subtree: true });
    window.addEventListener("resize", soon);
    document.addEventListener("scroll", soon, true);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      watch.disconnect();
      window.removeEventListener("resize", soon);
      document.removeEventListener("scroll", soon, true);
    };
  }, [toasts]);

  return (
    <div
      ref={ref}
      className="toasts"
      aria-live="polite"
      aria-relevant="additions"
      style={place ? place : { ...DEFAULT_PLACEMENT, visibility: "hidden" }}
    >
      {toasts.map((t) => (
        <div key={t.id} className={t.err ? "toast err" : "toast"}>
          <span className="toast-text">{t.text}</span>
          {/* A drawn cross: the toast's text stays its message alone. */}
          <button
            type="button"
            className="toast-close"
            aria-label="Fermer le message"
            title="Fermer"
            onPointerDown={() => noteReturn(document.activeElement)}
            onFocus={(e) => noteReturn(e.relatedTarget)}
            onClick={() => close(t.id)}
          >
            <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" aria-hidden="true">
              <path d="M6 6l12 12M18 6L6 18" />
            </svg>
          </button>
        </div>
      ))}
    </div>
  );
}
