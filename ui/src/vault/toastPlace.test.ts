import { describe, expect, it } from "vitest";
import { DEFAULT_PLACEMENT, placeToasts, type Box } from "./toastPlace";

const view = { width: 1200, height: 800 };
const size = { width: 400, height: 100 };
const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });

describe("placeToasts", () => {
  it.each<{ name: string; avoid: Box[]; want: ReturnType<typeof placeToasts> }>([
    { name: "nothing to avoid: bottom right", avoid: [], want: DEFAULT_PLACEMENT },
    { name: "a key away from the corner: bottom right", avoid: [box(100, 100, 500, 300)], want: DEFAULT_PLACEMENT },
    // Codes low on the right, as in the settings' security tab: the column goes just above them.
    { name: "codes in the corner, room above: just above", avoid: [box(300, 500, 1100, 760)], want: { right: 16, bottom: 308 } },
    {
      name: "a key high and codes low on the right: just below the key",
      avoid: [box(300, 10, 1100, 300), box(300, 600, 1100, 790)],
      want: { right: 16, bottom: 392 },
    },
    { name: "codes the full height on the right: bottom left", avoid: [box(600, 0, 1200, 800)], want: { left: 16, bottom: 16 } },
    { name: "codes over the whole window: out of sight", avoid: [box(0, 0, 1200, 800)], want: null },
  ])("$name", ({ avoid, want }) => {
    expect(placeToasts(view, size, avoid)).toEqual(want);
  });

  it("a place it gives never overlaps what it avoids", () => {
    const avoid = [box(300, 500, 1100, 760), box(900, 100, 1150, 380)];
    const place = placeToasts(view, size, avoid)!;
    const top = view.height - place.bottom! - size.height;
    const left = place.right !== undefined ? view.width - place.right - size.width : place.left!;
    for (const a of avoid) {
      const apart = left + size.width <= a.left || a.right <= left || top + size.height <= a.top || a.bottom <= top;
      expect(apart).toBe(true);
    }
  });
});
