import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "../test/fakeBridge";
import { setMotionAttribute, setSystemReducedMotion } from "../test/motion";

const bridge = makeFakeBridge();
vi.mock("../bridge", () => bridge);
const { PanicCurtain } = await import("./PanicCurtain");

async function mount() {
  const r = render(<PanicCurtain />);
  await act(async () => {});
  return r;
}

const curtain = (c: HTMLElement) => c.querySelector(".qm-panic-curtain");

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setMotionAttribute(null);
});

describe("PanicCurtain", () => {
  it.each<[string, "off" | null, boolean, number | null]>([
    ["full motion", null, false, 200],
    ["reduced motion", null, true, 70],
    ["motion off", "off", false, null],
  ])("%s: shown for the scaled time", async (_n, attr, reduced, ms) => {
    setMotionAttribute(attr);
    setSystemReducedMotion(reduced);
    const { container } = await mount();
    act(() => bridge.emit("qm-panic"));
    if (ms === null) {
      expect(curtain(container)).toBeNull();
      return;
    }
    expect(curtain(container)).toHaveAttribute("aria-hidden", "true");
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(curtain(container)).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(curtain(container)).toBeNull();
  });

  it("a second panic while shown neither extends nor restarts it", async () => {
    const { container } = await mount();
    act(() => bridge.emit("qm-panic"));
    act(() => vi.advanceTimersByTime(150));
    act(() => bridge.emit("qm-panic"));
    act(() => vi.advanceTimersByTime(50));
    expect(curtain(container)).toBeNull();
    act(() => bridge.emit("qm-panic"));
    expect(curtain(container)).not.toBeNull();
  });

  it("removes its subscription and clears its timer when removed", async () => {
    const { unmount } = await mount();
    act(() => bridge.emit("qm-panic"));
    unmount();
    await act(async () => {});
    expect(bridge.listenerCount("qm-panic")).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
