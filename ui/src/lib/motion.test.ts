import { afterEach, describe, expect, it, vi } from "vitest";
import { motionLevel, scaledDuration, type MotionLevel } from "./motion";

function mockReducedMotion(matches: boolean | "throws") {
  vi.stubGlobal(
    "matchMedia",
    vi.fn((q: string) => {
      if (matches === "throws") throw new Error("bad query");
      return { matches: matches && q === "(prefers-reduced-motion: reduce)", media: q } as MediaQueryList;
    }),
  );
}

afterEach(() => {
  document.documentElement.removeAttribute("data-motion");
  vi.unstubAllGlobals();
});

describe("motionLevel", () => {
  it.each<[string | null, boolean | "throws", MotionLevel]>([
    [null, false, "full"],
    [null, true, "reduced"],
    [null, "throws", "full"],
    ["off", true, "off"],
    ["reduced", false, "reduced"],
    ["full", true, "reduced"],
    ["bogus", false, "full"],
  ])("attribute %j, system reduced %j -> %s", (attr, reduced, expected) => {
    if (attr !== null) document.documentElement.setAttribute("data-motion", attr);
    mockReducedMotion(reduced);
    expect(motionLevel()).toBe(expected);
  });

  it("counts a page without matchMedia as no request", () => {
    vi.stubGlobal("matchMedia", undefined);
    expect(motionLevel()).toBe("full");
  });
});

describe("scaledDuration", () => {
  it.each<[number, MotionLevel, number]>([
    [200, "full", 200],
    [200, "reduced", 70],
    [200, "off", 0],
    [1600, "reduced", 560],
    [1, "reduced", 0],
    [3, "reduced", 1],
    [1000, "reduced", 350],
  ])("%d ms at %s -> %d", (ms, level, expected) => {
    expect(scaledDuration(ms, level)).toBe(expected);
  });

  it("follows the current level by default", () => {
    document.documentElement.setAttribute("data-motion", "off");
    expect(scaledDuration(500)).toBe(0);
  });
});
