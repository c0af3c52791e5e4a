import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "./test/fakeBridge";
import { statusReport } from "./test/status";
import type { StatusReport } from "./types";

const bridge = makeFakeBridge();
vi.mock("./bridge", () => bridge);

const unlockProps = vi.fn();
vi.mock("./screens/UnlockScreen", () => ({
  UnlockScreen: (p: { status: StatusReport; onDone: () => void }) => {
    unlockProps(p);
    return <div data-testid="unlock-screen" data-now={p.status.now} />;
  },
}));

const { AppRoot } = await import("./AppRoot");

async function flush() {
  await act(async () => {});
}

beforeEach(() => {
  bridge.calls.length = 0;
  unlockProps.mockClear();
});

describe("AppRoot routing", () => {
  it.each<[string, Partial<StatusReport>, string]>([
    ["no vault yet", { initialized: false }, "setup-wizard"],
    ["locked vault", { initialized: true, unlocked: false }, "unlock-screen"],
    ["open vault", { initialized: true, unlocked: true }, "vault-window"],
  ])("%s shows its screen", async (_n, over, testId) => {
    bridge.on("status", statusReport(over));
    render(<AppRoot />);
    await flush();
    expect(screen.getByTestId(testId)).toBeInTheDocument();
    // the shown screen may call commands of its own; the root reads the status once
    expect(bridge.calls.filter((c) => c.cmd === "status")).toEqual([{ cmd: "status", args: {} }]);
  });

  it("shows only a busy, empty lock screen until the first report", async () => {
    const held = bridge.hold("status");
    const { container } = render(<AppRoot />);
    const lock = container.querySelector(".lockscreen")!;
    expect(lock).toHaveAttribute("aria-busy", "true");
    expect(lock).toBeEmptyDOMElement();
    held.resolve(statusReport());
    await flush();
    expect(screen.getByTestId("unlock-screen")).toBeInTheDocument();
  });

  it("keeps the empty lock screen when the read fails, until qm-locked reads again", async () => {
    bridge.fail("status", "panne");
    const { container } = render(<AppRoot />);
    await flush();
    expect(container.querySelector(".lockscreen[aria-busy=true]")).not.toBeNull();
    bridge.on("status", statusReport());
    await act(async () => bridge.emit("qm-locked"));
    expect(screen.getByTestId("unlock-screen")).toBeInTheDocument();
  });

  it("re-reads on qm-locked without resetting a shown unlock screen", async () => {
    bridge.on("status", statusReport({ now: 1 }));
    render(<AppRoot />);
    await flush();
    bridge.on("status", statusReport({ now: 2 }));
    await act(async () => bridge.emit("qm-locked"));
    expect(bridge.calls.filter((c) => c.cmd === "status")).toHaveLength(2);
    expect(screen.getByTestId("unlock-screen")).toHaveAttribute("data-now", "1");
  });

  it("gives the unlock screen a fresh report after unlocking and locking again", async () => {
    bridge.on("status", statusReport({ now: 1 }));
    render(<AppRoot />);
    await flush();
    bridge.on("status", statusReport({ unlocked: true }));
    await act(async () => unlockProps.mock.lastCall![0].onDone());
    expect(screen.getByTestId("vault-window")).toBeInTheDocument();
    bridge.on("status", statusReport({ now: 3 }));
    await act(async () => bridge.emit("qm-locked"));
    expect(screen.getByTestId("unlock-screen")).toHaveAttribute("data-now", "3");
  });

  it("lets the last answer to arrive decide when reads overlap", async () => {
    bridge.on("status", statusReport({ unlocked: true }));
    render(<AppRoot />);
    await flush();
    const first = bridge.hold("status");
    bridge.emit("qm-locked");
    const second = bridge.hold("status");
    bridge.emit("qm-locked");
    await act(async () => second.resolve(statusReport({ unlocked: false })));
    await act(async () => first.resolve(statusReport({ unlocked: true })));
    expect(screen.getByTestId("vault-window")).toBeInTheDocument();
  });

  it("keeps the panic curtain mounted as the first child across screens", async () => {
    bridge.on("status", statusReport({ unlocked: true }));
    const { container } = render(<AppRoot />);
    await flush();
    expect(bridge.listenerCount("qm-panic")).toBe(1);
    bridge.on("status", statusReport());
    await act(async () => bridge.emit("qm-locked"));
    expect(bridge.listenerCount("qm-panic")).toBe(1);
    await act(async () => bridge.emit("qm-panic"));
    expect(container.firstElementChild).toHaveClass("qm-panic-curtain");
  });

  it("stops following qm-locked when removed", async () => {
    bridge.on("status", statusReport());
    const { unmount } = render(<AppRoot />);
    await flush();
    expect(bridge.listenerCount("qm-locked")).toBe(1);
    unmount();
    await flush();
    expect(bridge.listenerCount("qm-locked")).toBe(0);
    expect(bridge.listenerCount("qm-panic")).toBe(0);
  });
});
