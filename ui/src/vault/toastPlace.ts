// Where the toast column stands. Toasts let every click through to what lies
// under them, but they must never hide what is shown only once (a recovery
// key, backup codes): those carry `data-shown-once`, and the column moves off
// them.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** CSS offsets of the fixed column from the window's edges. */
export interface Placement {
  left?: number;
  right?: number;
  top?: number;
  bottom?: number;
}

export const TOAST_MARGIN = 16;
const GAP = 8;

export const DEFAULT_PLACEMENT: Placement = { right: TOAST_MARGIN, bottom: TOAST_MARGIN };

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * The first place that covers nothing in `avoid` and lies inside the window:
 * the bottom right corner; just above or just below a shown-once box, on the
 * right; the bottom left corner; the top corners. Null when none is free:
 * the toasts then wait out of sight.
 */
export function placeToasts(
  view: { width: number; height: number },
  size: { width: number; height: number },
  avoid: Box[],
): Placement | null {
  const { width: W, height: H } = view;
  const { width: w, height: h } = size;
  const m = TOAST_MARGIN;
  const right = (top: number): [Placement, Box] => [
    { right: m, bottom: H - (top + h) },
    { left: W - m - w, right: W - m, top, bottom: top + h },
  ];
  const left = (top: number): [Placement, Box] => [
    { left: m, bottom: H - (top + h) },
    { left: m, right: m + w, top, bottom: top + h },
  ];
  const candidates: [Placement, Box][] = [
    right(H - m - h),
    ...avoid.flatMap((a) => [right(a.top - GAP - h), right(a.bottom + GAP)]),
    left(H - m - h),
    right(m),
    left(m),
  ];
  for (const [place, box] of candidates) {
    const inside = box.top >= m - 0.5 && box.bottom <= H - m + 0.5 && box.left >= 0 && box.right <= W;
    if (inside && !avoid.some((a) => overlaps(a, box))) return place;
  }
  return null;
}
