import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as api from "../api";
import { ConfettiBurst, ProtectEffect } from "../components/effects";
import { firstProtectOnce, takeVaultCreated } from "../components/flags";
import { KeyGroups } from "../components/KeyGroups";
import { formatDate, formatSize } from "../lib/format";
import { useModal } from "../lib/modal";
import { startIdleLock } from "../lib/idle";
import { createOperationQueue, type OperationQueue, type OperationTask } from "../lib/queue";
import { baseName, errorText } from "../lib/text";
import { useEvent } from "../lib/useEvent";
import { SetupWizard } from "./SetupWizard";
import { RecoveryPdfButton } from "./SetupRecoveryPdf";
import {
  droppedPaths,
  ERROR_TOAST_MS,
  filterAndSort,
  INITIAL_SORT,
  type ItemView,
  kindLabel,
  LABEL_MIGRATE,
  LABEL_OPEN,
  LABEL_RESTORE,
  migrationToasts,
  missingFolder,
  missingFolderQuestion,
  progressDetail,
  progressWidth,
  type ProgressPayload,
  protectLabel,
  protectToasts,
  restoreHeading,
  restoreText,
  rowState,
  nextSort,
  SORT_COLUMNS,
  sortMark,
  TOAST_MS,
  type ToastEntry,
  type ToastFn,
} from "./VaultModel";
import { JournalView } from "./JournalView";
import { SettingsDialog } from "./settings/SettingsDialog";

/** Events the shell sends for files dragged from the file manager onto the window. */
export const DRAG_EVENTS = {
  enter: "qm-drag-enter",
  over: "qm-drag-over",
  drop: "qm-drag-drop",
  leave: "qm-drag-leave",
} as const;

const PROTECT_FX_MS = 700;

export interface VaultWindowProps {
  /** Auto-lock minutes of the last status report; 0 means never. */
  autolockMinutes: number;
  /** Called after the window asked the core to lock; the root re-reads the status. */
  onLock: () => void;
}

type Tab = "items" | "journal";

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

export function VaultWindow({ autolockMinutes, onLock }: VaultWindowProps) {
  const [activeTab, setActiveTab] = useState<Tab>("items");
  const [items, setItems] = useState<ItemView[]>([]);
  const [dragOver, setDragOver] = useState(false);
  const [busyLabel, setBusyLabel] = useState<string | null>(null);
  const [lastProgress, setLastProgress] = useState<ProgressPayload | null>(null);
  const [toastEntries, setToastEntries] = useState<ToastEntry[]>([]);
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState(INITIAL_SORT);
  const [restoreCandidate, setRestoreCandidate] = useState<ItemView | null>(null);
  const [confettiActive, setConfettiActive] = useState(false);
  const [protectFxActive, setProtectFxActive] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [secondVaultOpen, setSecondVaultOpen] = useState(false);
  const [migrationKey, setMigrationKey] = useState<string | null>(null);

  // The idle check and the lock button read the busy state at the moment they run.
  const busyRef = useRef<string | null>(null);
  const onLockRef = useRef(onLock);
  onLockRef.current = onLock;
  const alive = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const queueRef = useRef<OperationQueue | null>(null);
  const migrationDone = useRef(false);
  const protectFxRun = useRef(0);

  const later = useCallback((fn: () => void, ms: number) => {
    if (!alive.current) return;
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      fn();
    }, ms);
    timers.current.add(timer);
  }, []);

  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    return () => {
      alive.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const toast = useCallback<ToastFn>(
    (text, err = false) => {
      if (!alive.current) return;
      const id = Date.now() + Math.random();
      setToastEntries((list) => [...list, { id, text, err }]);
      later(() => setToastEntries((list) => list.filter((t) => t.id !== id)), err ? ERROR_TOAST_MS : TOAST_MS);
    },
    [later],
  );

  const reloadItems = useCallback(
    () =>
      api.listItems().then(
        (list) => {
          if (alive.current) setItems(Array.isArray(list) ? list : []);
        },
        (e) => toast(errorText(e), true),
      ),
    [toast],
  );

  useEffect(() => {
    const queue = createOperationQueue({
      begin(label) {
        busyRef.current = label;
        setBusyLabel(label);
        setLastProgress(null);
      },
      fail(error) {
        toast(errorText(error), true);
      },
      end() {
        busyRef.current = null;
        setBusyLabel(null);
        setLastProgress(null);
        return reloadItems();
      },
    });
    queueRef.current = queue;
    return () => {
      queue.dispose();
      if (queueRef.current === queue) queueRef.current = null;
      busyRef.current = null;
    };
  }, [toast, reloadItems]);

  const runOperation = useCallback((label: string, task: OperationTask) => {
    queueRef.current?.run(label, task);
  }, []);

  const protectPaths = useCallback(
    (paths: string[]) => {
      if (paths.length === 0) return;
      runOperation(protectLabel(paths.length), async () => {
        // The effect plays once and goes: over a long protection it would hide
        // the table and the progress line, which is what the user watches.
        const run = ++protectFxRun.current;
        setProtectFxActive(true);
        later(() => {
          if (protectFxRun.current === run) setProtectFxActive(false);
        }, PROTECT_FX_MS);
        const results = await api.protect(paths);
        for (const [text, err] of protectToasts(results, baseName)) toast(text, err);
        if (results.some((r) => r.ok) && firstProtectOnce()) setConfettiActive(true);
      });
    },
    [runOperation, toast, later],
  );

  const takePendingPaths = useCallback(() => {
    api.takePendingPaths().then(
      (paths) => {
        if (Array.isArray(paths) && paths.length > 0) protectPaths(paths);
      },
      () => {},
    );
  }, [protectPaths]);

  const migrate = useCallback(async () => {
    const results = await api.migrateItems();
    for (const [text, err] of migrationToasts(results, baseName)) toast(text, err);
  }, [toast]);

  // Work at each showing, in this order: greeting of a new vault, settings
  // request, idle lock, app-lock messages, migration, list, pending paths.
  useEffect(() => {
    if (takeVaultCreated()) setConfettiActive(true);
  }, []);

  useEvent("qm-open-settings", () => setSettingsOpen(true));

  useEffect(
    () =>
      startIdleLock({
        autolockMinutes,
        isBusy: () => busyRef.current !== null,
        ping: () => {
          api.activity().catch(() => {});
        },
        lock: () => api.lock().then(() => onLockRef.current()),
      }),
    [autolockMinutes],
  );

  useEvent<unknown>("qm-app-lock", (e) =>
    toast(`Application suspendue : ${String(e.payload)}. Authentifiez-vous pour l'autoriser.`),
  );

  useEffect(() => {
    if (!migrationDone.current) {
      migrationDone.current = true;
      api.migrationKey().then(
        (key) => {
          if (key) setMigrationKey(key);
        },
        () => {},
      );
      api.listItems().then(
        (list) => {
          if (Array.isArray(list) && list.some((i) => i.pendingImport && i.legacyExists)) {
            runOperation(LABEL_MIGRATE, migrate);
          }
        },
        () => {},
      );
    }
    reloadItems();
    takePendingPaths();
    // Once per showing: the callbacks are stable for the window's life.
  }, []);

  useEvent<ProgressPayload>("qm-progress", (e) => setLastProgress(e.payload));
  useEvent("qm-paths-pending", () => takePendingPaths());
  useEvent(DRAG_EVENTS.enter, () => setDragOver(true));
  useEvent(DRAG_EVENTS.over, () => setDragOver(true));
  useEvent(DRAG_EVENTS.leave, () => setDragOver(false));
  useEvent(DRAG_EVENTS.drop, (e) => {
    setDragOver(false);
    const paths = droppedPaths(e.payload);
    if (paths.length === 0) return;
    setActiveTab("items");
    protectPaths(paths);
  });

  const visible = useMemo(() => filterAndSort(items, query, sort), [items, query, sort]);
  const busy = busyLabel !== null;

  const restore = (item: ItemView) => {
    setRestoreCandidate(null);
    runOperation(LABEL_RESTORE, async () => {
      let restored: string;
      try {
        restored = await api.restoreItem(item.id, null);
      } catch (e) {
        const folder = missingFolder(errorText(e));
        if (folder === null) throw e;
        if (!window.confirm(missingFolderQuestion(folder))) return;
        const dest = await api.pickFolder();
        if (!dest) return;
        restored = await api.restoreItem(item.id, dest);
      }
      toast(`« ${baseName(restored)} » est restauré : ${restored}`);
    });
  };

  const openReadOnly = (item: ItemView) => {
    runOperation(LABEL_OPEN, async () => {
      await api.openReadonly(item.id);
      toast("Copie temporaire ouverte. Elle sera effacée au verrouillage ou à la fermeture de Quillmere.");
    });
  };

  const importQmre = () => {
    api.pickQmre().then(
      (paths) => {
        if (Array.isArray(paths) && paths.length > 0) protectPaths(paths);
      },
      (e) => toast(errorText(e), true),
    );
  };

  const forget = (item: ItemView) => {
    api
      .forgetItem(item.id)
      .catch((e) => toast(errorText(e), true))
      .finally(() => reloadItems());
  };

  const lockNow = () => {
    if (busyRef.current !== null && !window.confirm("Une opération est en cours. Verrouiller quand même ?")) return;
    api.lock().then(
      () => onLockRef.current(),
      () => {},
    );
  };

  const dismissMigration = () => {
    api.recoveryDismiss().then(
      () => setMigrationKey(null),
      () => {},
    );
  };

  const clearConfetti = useCallback(() => setConfettiActive(false), []);
  const detail = progressDetail(lastProgress, baseName);

  return (
    <div className="app" data-testid="vault-window">
      <ConfettiBurst active={confettiActive} onDone={clearConfetti} />
      <ProtectEffect active={protectFxActive} />

      <div className="topbar">
        <div className="brand">
          <div className="logo">Q</div>
          Quillmere
        </div>
        <div className="tabs" role="tablist">
          {(
            [
              ["items", "Éléments"],
              ["journal", "Journal"],
            ] as const
          ).map(([tab, label]) => (
            <button
              key={tab}
              type="button"
              role="tab"
              aria-selected={activeTab === tab}
              className={activeTab === tab ? "active" : undefined}
              onClick={() => setActiveTab(tab)}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="spacer" />
        <button type="button" onClick={() => setSettingsOpen(true)}>
          Paramètres
        </button>
        <button type="button" title="Verrouille le coffre et efface les copies temporaires" onClick={lockNow}>
          Verrouiller
        </button>
      </div>

      {activeTab === "journal" && <JournalView toast={toast} />}

      <div className="content" style={activeTab === "items" ? undefined : { display: "none" }}>
        <div className={dragOver ? "drop over" : "drop"}>
          <strong>Glissez ici des fichiers ou dossiers à sécuriser</strong>
          Ou clic droit dans le gestionnaire de fichiers › « Sécuriser avec Quillmere ». Le contenu chiffré est rangé dans le coffre
          interne : plus aucun fichier visible à son emplacement.
        </div>

        {busy && (
          <div>
            <div className="muted" style={{ fontSize: 12.5 }}>
              {busyLabel}
              {detail ? ` ${detail}` : ""}
            </div>
            <div className="progress">
              <div style={{ width: progressWidth(lastProgress) }} />
            </div>
          </div>
        )}

        <div className="row">
          <input
            placeholder="Rechercher…"
            aria-label="Rechercher"
            style={{ maxWidth: 320 }}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <div className="spacer" />
          <button
            type="button"
            className="small"
            title="Importer un ancien fichier .qmre dans ce coffre"
            disabled={busy}
            onClick={importQmre}
          >
            Importer un .qmre…
          </button>
        </div>

        {visible.length === 0 ? (
          <div className="empty">
            {items.length > 0 ? (
              "Aucun résultat pour cette recherche."
            ) : (
              <>
                <EmptyVaultIcon />
                <div style={{ color: "var(--text)", marginBottom: 6 }}>Aucun élément sécurisé</div>
                <div>Glissez un fichier ici ou utilisez le menu contextuel du gestionnaire de fichiers.</div>
              </>
            )}
          </div>
        ) : (
          <table>
            <thead>
              <tr>
                {SORT_COLUMNS.map((column) => (
                  <th key={column.key} onClick={() => setSort((s) => nextSort(s, column.key))}>
                    {column.label}
                    {sortMark(sort, column.key)}
                  </th>
                ))}
                <th>État</th>
                <th />
              </tr>
            </thead>
            <tbody className="qm-cascade">
              {visible.map((item) => {
                const state = rowState(item);
                return (
                  <tr key={item.id} data-id={item.id}>
                    <td>{item.name}</td>
                    <td className="muted">{kindLabel(item)}</td>
                    <td className="muted">{formatSize(item.size)}</td>
                    <td className="muted">{formatDate(item.protectedAt)}</td>
                    <td className="loc" title={item.location}>
                      {item.location}
                    </td>
                    <td>
                      <span className={state.tagClass}>{state.tag}</span>
                    </td>
                    <td className="actions">
                      {state.kind === "stored" && (
                        <>
                          <button type="button" className="small" disabled={busy} onClick={() => openReadOnly(item)}>
                            Ouvrir
                          </button>
                          <button
                            type="button"
                            className="small"
                            disabled={busy}
                            onClick={() => setRestoreCandidate(item)}
                          >
                            Restaurer
                          </button>
                        </>
                      )}
                      {state.kind === "importable" && (
                        <button
                          type="button"
                          className="small"
                          disabled={busy}
                          onClick={() => protectPaths([item.qmrePath])}
                        >
                          Importer
                        </button>
                      )}
                      {(state.kind === "qmreMissing" || state.kind === "contentMissing") && (
                        <button type="button" className="small" onClick={() => forget(item)}>
                          Retirer de la liste
                        </button>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}

        <div className="info">
          Après chiffrement vérifié, l'original est écrasé puis supprimé. Sur un SSD, l'écrasement ne garantit pas
          l'effacement physique (TRIM, répartition d'usure) — limite décrite dans le README, section « About the secure wipe ».
        </div>
      </div>

      {restoreCandidate && (
        <RestoreBox
          item={restoreCandidate}
          onCancel={() => setRestoreCandidate(null)}
          onRestore={() => restore(restoreCandidate)}
        />
      )}

      {migrationKey && <MigrationKeyNotice recoveryKey={migrationKey} toast={toast} onKept={dismissMigration} />}

      {settingsOpen && !secondVaultOpen && (
        <SettingsDialog
          toast={toast}
          onClose={() => setSettingsOpen(false)}
          onCreateSecond={() => setSecondVaultOpen(true)}
        />
      )}

      {secondVaultOpen && (
        <SetupWizard
          second
          onCancel={() => {
            api.setupCancel().then(
              () => setSecondVaultOpen(false),
              () => {},
            );
          }}
          onDone={() => {
            setSecondVaultOpen(false);
            toast("Second coffre créé. Verrouillez Quillmere puis saisissez son mot de passe pour l'ouvrir.");
          }}
        />
      )}

      <div className="toasts" aria-live="polite" aria-relevant="additions">
        {toastEntries.map((t) => (
          <div key={t.id} className={t.err ? "toast err" : "toast"}>
            {t.text}
          </div>
        ))}
      </div>
    </div>
  );
}

function RestoreBox({ item, onCancel, onRestore }: { item: ItemView; onCancel: () => void; onRestore: () => void }) {
  const modal = useModal({ onClose: onCancel });
  return (
    <div className="overlay" {...modal.backdropProps}>
      <div ref={modal.ref} className="card stack" role="dialog" aria-modal="true" aria-label={restoreHeading(item)}>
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
      </div>
    </div>
  );
}

// The old key is already revoked: only the explicit confirmation closes this.
const STAY_OPEN = () => {};

function MigrationKeyNotice({ recoveryKey, toast, onKept }: { recoveryKey: string; toast: ToastFn; onKept: () => void }) {
  const modal = useModal({ onClose: STAY_OPEN, locked: true });
  return (
    <div className="overlay" {...modal.backdropProps}>
      <div
        ref={modal.ref}
        className="card stack"
        style={{ maxWidth: 560 }}
        role="dialog"
        aria-modal="true"
        aria-label="Quillmere 0.4.0 : nouvelle clé de récupération"
      >
        <h1>Quillmere 0.4.0 : nouvelle clé de récupération</h1>
        <p>
          Votre coffre a été migré vers le magasin chiffré interne. Votre ancienne clé de récupération ne fonctionne
          plus : conservez celle-ci à la place.
        </p>
        <div className="key">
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
      </div>
    </div>
  );
}
