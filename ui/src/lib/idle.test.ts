import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startIdleLock } from "./idle";

function setup(autolockMinutes: number, opts: { lockFails?: boolean } = {}) {
  let busy = false;
  const target = new EventTarget();
  const ping = vi.fn();
  const lock = vi.fn(() => (opts.lockFails ? Promise.reject("échec") : Promise.resolve()));
  const stop = startIdleLock({ autolockMinutes, isBusy: () => busy, ping, lock, target });
  return {
    target,
    ping,
    lock,
    stop,
    setBusy: (value: boolean) => {
      busy = value;
    },
    input: (name = "mousemove") => target.dispatchEvent(new Event(name)),
  };
}

describe("page idle lock", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("does nothing at all when auto-lock is off", () => {
    const spy = vi.spyOn(EventTarget.prototype, "addEventListener");
    const idle = setup(0);
    expect(spy).not.toHaveBeenCalled();
    idle.input();
    vi.advanceTimersByTime(3_600_000);
    expect(idle.ping).not.toHaveBeenCalled();
    expect(idle.lock).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
    spy.mockRestore();
  });

  it("locks between 60 and 75 s without input for one minute", () => {
    const idle = setup(1);
    vi.advanceTimersByTime(59_999);
    expect(idle.lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(75_000 - 59_999);
    expect(idle.lock).toHaveBeenCalledTimes(1);
    expect(idle.ping).not.toHaveBeenCalled();
    idle.stop();
  });

  it.each(["mousemove", "mousedown", "keydown", "wheel", "touchstart"])("%s counts as input", async (name) => {
    const idle = setup(1);
    vi.advanceTimersByTime(50_000);
    idle.input(name);
    expect(idle.ping).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60_000); // checks at 60, 75, 90, 105 s: at most 55 s idle
    expect(idle.lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(15_000);
    expect(idle.lock).toHaveBeenCalledTimes(1);
    idle.stop();
  });

  it("reports continuous movement at most once per 20 s, the first at once", () => {
    const idle = setup(5);
    for (let t = 0; t < 60_000; t += 100) {
      idle.input();
      vi.advanceTimersByTime(100);
    }
    // at 0 ms, then the first movement more than 20 s later (20.1 s, 40.2 s)
    expect(idle.ping).toHaveBeenCalledTimes(3);
    idle.stop();
  });

  it("never locks while an operation runs, and counts idle time from the last busy check", () => {
    const idle = setup(1);
    vi.advanceTimersByTime(10_000);
    idle.setBusy(true);
    vi.advanceTimersByTime(300_000); // a five-minute protection
    expect(idle.lock).not.toHaveBeenCalled();
    // every second check pings while busy without input (every 30 s)
    expect(idle.ping.mock.calls.length).toBeGreaterThanOrEqual(9);
    expect(idle.ping.mock.calls.length).toBeLessThanOrEqual(11);
    idle.setBusy(false); // at 310 s; the last check that saw it running was at 300 s
    vi.advanceTimersByTime(49_999);
    expect(idle.lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1); // the check at 360 s sees 60 s idle
    expect(idle.lock).toHaveBeenCalledTimes(1);
    idle.stop();
  });

  it("retries a failed lock at the next check", async () => {
    const idle = setup(1, { lockFails: true });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(idle.lock).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(idle.lock).toHaveBeenCalledTimes(2);
    idle.stop();
  });

  it("stopping removes the check and the listeners", () => {
    const idle = setup(1);
    idle.stop();
    idle.input();
    vi.advanceTimersByTime(600_000);
    expect(idle.ping).not.toHaveBeenCalled();
    expect(idle.lock).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});
