import type { Dispatch } from "react";
import { useEvent } from "../lib/useEvent";
import { droppedPaths } from "./model";
import type { VaultAction } from "./state";

/** Events the shell sends for files dragged from the file manager onto the window. */
export const DRAG_EVENTS = {
  enter: "qm-drag-enter",
  over: "qm-drag-over",
  drop: "qm-drag-drop",
  leave: "qm-drag-leave",
} as const;

/** Drops are taken on the whole window, whichever tab shows and while an operation runs. */
export function useDrops(dispatch: Dispatch<VaultAction>, protectPaths: (paths: string[]) => void): void {
  useEvent(DRAG_EVENTS.enter, () => dispatch({ type: "dragOver", over: true }));
  useEvent(DRAG_EVENTS.over, () => dispatch({ type: "dragOver", over: true }));
  useEvent(DRAG_EVENTS.leave, () => dispatch({ type: "dragOver", over: false }));
  useEvent(DRAG_EVENTS.drop, (e) => {
    const paths = droppedPaths(e.payload);
    dispatch({ type: "drop", withPaths: paths.length > 0 });
    if (paths.length > 0) protectPaths(paths);
  });
}
