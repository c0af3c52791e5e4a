// The vault window's state and the pure reducer that moves it. The toasts
// keep their own list (toasts.ts): each carries a timer of its own.
import type { ItemView, ProgressPayload } from "../types";
import { INITIAL_SORT, nextSort, type SortKey, type SortState } from "./model";

export type VaultTab = "items" | "journal";

export interface VaultState {
  activeTab: VaultTab;
  /** The last answer of `list_items`. */
  items: ItemView[];
  dragOver: boolean;
  /** Label of the running operation; null while idle. */
  busyLabel: string | null;
  lastProgress: ProgressPayload | null;
  query: string;
  sort: SortState;
  restoreCandidate: ItemView | null;
  confettiActive: boolean;
  /** The protection whose effect plays (runs are counted from 1); 0 when none. */
  protectFxRun: number;
  settingsOpen: boolean;
  secondVaultOpen: boolean;
  migrationKey: string | null;
}

export const initialVaultState: VaultState = {
  activeTab: "items",
  items: [],
  dragOver: false,
  busyLabel: null,
  lastProgress: null,
  query: "",
  sort: INITIAL_SORT,
  restoreCandidate: null,
  confettiActive: false,
  protectFxRun: 0,
  settingsOpen: false,
  secondVaultOpen: false,
  migrationKey: null,
};

export type VaultAction =
  | { type: "showTab"; tab: VaultTab }
  | { type: "items"; items: ItemView[] }
  | { type: "dragOver"; over: boolean }
  /** Files were dropped: a drop with paths brings the items forward. */
  | { type: "drop"; withPaths: boolean }
  | { type: "begin"; label: string }
  | { type: "progress"; payload: ProgressPayload }
  | { type: "end" }
  | { type: "query"; query: string }
  | { type: "sortBy"; key: SortKey }
  | { type: "askRestore"; item: ItemView | null }
  | { type: "confetti"; on: boolean }
  | { type: "protectFx"; run: number }
  /** The effect of this run has played; a later run keeps its own. */
  | { type: "protectFxDone"; run: number }
  | { type: "settings"; open: boolean }
  | { type: "secondVault"; open: boolean }
  | { type: "migrationKey"; key: string | null };

export function vaultReducer(state: VaultState, action: VaultAction): VaultState {
  switch (action.type) {
    case "showTab":
      return { ...state, activeTab: action.tab };
    case "items":
      return { ...state, items: action.items };
    case "dragOver":
      return { ...state, dragOver: action.over };
    case "drop":
      return { ...state, dragOver: false, activeTab: action.withPaths ? "items" : state.activeTab };
    case "begin":
      return { ...state, busyLabel: action.label, lastProgress: null };
    case "progress":
      return { ...state, lastProgress: action.payload };
    case "end":
      return { ...state, busyLabel: null, lastProgress: null };
    case "query":
      return { ...state, query: action.query };
    case "sortBy":
      return { ...state, sort: nextSort(state.sort, action.key) };
    case "askRestore":
      return { ...state, restoreCandidate: action.item };
    case "confetti":
      return { ...state, confettiActive: action.on };
    case "protectFx":
      return { ...state, protectFxRun: action.run };
    case "protectFxDone":
      return state.protectFxRun === action.run ? { ...state, protectFxRun: 0 } : state;
    case "settings":
      return { ...state, settingsOpen: action.open };
    case "secondVault":
      return { ...state, secondVaultOpen: action.open };
    case "migrationKey":
      return { ...state, migrationKey: action.key };
  }
}
