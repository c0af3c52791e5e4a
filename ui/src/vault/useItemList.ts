import { useCallback, useMemo, type Dispatch, type RefObject } from "react";
import * as api from "../api";
import { errorText } from "../lib/text";
import { filterAndSort } from "./model";
import type { VaultAction, VaultState } from "./state";
import type { ToastFn } from "./toasts";

/**
 * The table's rows: `reloadItems` replaces the list with the core's answer (a
 * refusal is toasted and keeps the old list); `visible` is the list filtered
 * and sorted, worked out again only when the list, the query or the order
 * changes.
 */
export function useItemList(state: VaultState, dispatch: Dispatch<VaultAction>, toast: ToastFn, alive: RefObject<boolean>) {
  const reloadItems = useCallback(
    () =>
      api.listItems().then(
        (list) => {
          if (alive.current) dispatch({ type: "items", items: Array.isArray(list) ? list : [] });
        },
        (e) => toast(errorText(e), true),
      ),
    [dispatch, toast, alive],
  );
  const { items, query, sort } = state;
  const visible = useMemo(() => filterAndSort(items, query, sort), [items, query, sort]);
  return { reloadItems, visible };
}
