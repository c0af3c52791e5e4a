import type { ItemView } from "../types";

/** An item stored in the vault; tests override what they look at. */
export function itemView(over: Partial<ItemView> = {}): ItemView {
  return {
    id: "1111111111111111",
    name: "Notes",
    kind: "folder",
    size: 2048,
    fileCount: 3,
    protectedAt: 1_800_000_000,
    location: "/home/u/Docs",
    locationExists: true,
    stored: true,
    pendingImport: false,
    legacyExists: false,
    qmrePath: "",
    ...over,
  };
}
