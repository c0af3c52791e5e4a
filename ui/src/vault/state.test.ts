import { describe, expect, it } from "vitest";
import { initialVaultState, vaultReducer, type VaultAction, type VaultState } from "./state";

const PROGRESS = { path: "/h/a", phase: "protect", done: 1, total: 2 };

function after(over: Partial<VaultState>, ...actions: VaultAction[]): VaultState {
  return actions.reduce(vaultReducer, { ...initialVaultState, ...over });
}

describe("vaultReducer", () => {
  it.each<[string, Partial<VaultState>, VaultAction[], Partial<VaultState>]>([
    [
      "a drop with paths brings the items forward",
      { activeTab: "journal", dragOver: true },
      [{ type: "drop", withPaths: true }],
      { activeTab: "items", dragOver: false },
    ],
    [
      "a drop without paths only ends the drag",
      { activeTab: "journal", dragOver: true },
      [{ type: "drop", withPaths: false }],
      { activeTab: "journal", dragOver: false },
    ],
    [
      "an operation starts without the progress of the one before",
      { lastProgress: PROGRESS },
      [{ type: "begin", label: "Restauration…" }],
      { busyLabel: "Restauration…", lastProgress: null },
    ],
    [
      "an operation that ends takes its progress with it",
      { busyLabel: "Restauration…" },
      [{ type: "progress", payload: PROGRESS }, { type: "end" }],
      { busyLabel: null, lastProgress: null },
    ],
    [
      "the end of an earlier protection's effect leaves the next one playing",
      {},
      [{ type: "protectFx", run: 1 }, { type: "protectFx", run: 2 }, { type: "protectFxDone", run: 1 }],
      { protectFxRun: 2 },
    ],
    [
      "the end of the current protection's effect stops it",
      {},
      [{ type: "protectFx", run: 2 }, { type: "protectFxDone", run: 2 }],
      { protectFxRun: 0 },
    ],
    [
      "a click on the sorted column turns the order round",
      {},
      [{ type: "sortBy", key: "protectedAt" }],
      { sort: { key: "protectedAt", asc: true } },
    ],
  ])("%s", (_name, from, actions, expected) => {
    expect(after(from, ...actions)).toEqual({ ...initialVaultState, ...from, ...expected });
  });
});
