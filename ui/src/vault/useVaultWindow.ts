// Everything the vault window does, clicked or not: its state, its queue of
// long operations, the actions of its buttons and rows, and the work of each
// showing (events of the core, pending paths, migration, the page's idle
// lock). The component only draws what this gives it.
import { useCallback, useEffect, useReducer, useRef } from "react";
import * as api from "../api";
import { firstProtectOnce, takeVaultCreated } from "../components/flags";
import { startIdleLock } from "../lib/idle";
import { baseName, errorText } from "../lib/text";
import { useEvent } from "../lib/useEvent";
import { useLater } from "../lib/useLater";
import type { ItemView, ProgressPayload } from "../types";
import {
  LABEL_MIGRATE,
  LABEL_OPEN,
  LABEL_RESTORE,
  migrationToasts,
  missingFolder,
  missingFolderQuestion,
  protectLabel,
  protectToasts,
} from "./model";
import { initialVaultState, vaultReducer } from "./state";
import { useToasts } from "./toasts";
import { useDrops } from "./useDrops";
import { useItemList } from "./useItemList";
import { useOperationQueue } from "./useOperationQueue";

const PROTECT_FX_MS = 700;

export function useVaultWindow(autolockMinutes: number, onLock: () => void) {
  const [state, dispatch] = useReducer(vaultReducer, initialVaultState);
  const onLockRef = useRef(onLock);
  onLockRef.current = onLock;
  const { alive, later } = useLater();
  const { toasts, toast, dismiss: dismissToast } = useToasts();
  const { reloadItems, visible } = useItemList(state, dispatch, toast, alive);
  const { busy, runOperation } = useOperationQueue(dispatch, toast, reloadItems);
  const migrationDone = useRef(false);
  const protectFxRuns = useRef(0);

  const protectPaths = useCallback(
    (paths: string[]) => {
      if (paths.length === 0) return;
      runOperation(protectLabel(paths.length), async () => {
        // The effect plays once and goes: over a long protection it would hide
        // the table and the progress line, which is what the user watches.
        const run = ++protectFxRuns.current;
        dispatch({ type: "protectFx", run });
        later(() => dispatch({ type: "protectFxDone", run }), PROTECT_FX_MS);
        const results = await api.protect(paths);
        for (const [text, err] of protectToasts(results, baseName)) toast(text, err);
        if (results.some((r) => r.ok) && firstProtectOnce()) dispatch({ type: "confetti", on: true });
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
    if (takeVaultCreated()) dispatch({ type: "confetti", on: true });
  }, []);

  useEvent("qm-open-settings", () => dispatch({ type: "settings", open: true }));

  useEffect(
    () =>
      startIdleLock({
        autolockMinutes,
        isBusy: () => busy.current !== null,
        ping: () => {
          api.activity().catch(() => {});
        },
        lock: () => api.lock().then(() => onLockRef.current()),
      }),
    [autolockMinutes, busy],
  );

  useEvent<unknown>("qm-app-lock", (e) =>
    toast(`Application suspendue : ${String(e.payload)}. Authentifiez-vous pour l'autoriser.`),
  );

  useEffect(() => {
    if (!migrationDone.current) {
      migrationDone.current = true;
      api.migrationKey().then(
        (key) => {
          if (key) dispatch({ type: "migrationKey", key });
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

  useEvent<ProgressPayload>("qm-progress", (e) => dispatch({ type: "progress", payload: e.payload }));
  useEvent("qm-paths-pending", () => takePendingPaths());
  useDrops(dispatch, protectPaths);

  const restore = (item: ItemView) => {
    dispatch({ type: "askRestore", item: null });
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
    if (busy.current !== null && !window.confirm("Une opération est en cours. Verrouiller quand même ?")) return;
    api.lock().then(
      () => onLockRef.current(),
      () => {},
    );
  };

  const dismissMigration = () => {
    api.recoveryDismiss().then(
      () => dispatch({ type: "migrationKey", key: null }),
      () => {},
    );
  };

  const cancelSecondVault = () => {
    api.setupCancel().then(
      () => dispatch({ type: "secondVault", open: false }),
      () => {},
    );
  };

  const secondVaultDone = () => {
    dispatch({ type: "secondVault", open: false });
    toast("Second coffre créé. Verrouillez Quillmere puis saisissez son mot de passe pour l'ouvrir.");
  };

  const clearConfetti = useCallback(() => dispatch({ type: "confetti", on: false }), []);

  return {
    state,
    dispatch,
    visible,
    busy: state.busyLabel !== null,
    toasts,
    dismissToast,
    toast,
    protectPaths,
    restore,
    openReadOnly,
    importQmre,
    forget,
    lockNow,
    dismissMigration,
    cancelSecondVault,
    secondVaultDone,
    clearConfetti,
  };
}

export type VaultWindowModel = ReturnType<typeof useVaultWindow>;
