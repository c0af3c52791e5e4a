import { vi } from "vitest";

/** Pretends the system asks (or not) for reduced motion. */
export function setSystemReducedMotion(reduced: boolean): void {
  vi.stubGlobal(
    "matchMedia",
    (q: string) =>
      ({
        matches: reduced && q === "(prefers-reduced-motion: reduce)",
        media: q,
        addEventListener() {},
        removeEventListener() {},
        addListener() {},
        removeListener() {},
      }) as unknown as MediaQueryList,
  );
}

export function setMotionAttribute(value: "off" | "reduced" | null): void {
  if (value === null) document.documentElement.removeAttribute("data-motion");
  else document.documentElement.setAttribute("data-motion", value);
}
