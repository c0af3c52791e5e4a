import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getVersion, invoke, listen } from "./bridge";

let posted: unknown[];
let reply: (msg: { type: string; cmd?: string }) => Promise<unknown>;

beforeEach(() => {
  posted = [];
  reply = async () => null;
  window.webkit = {
    messageHandlers: {
      qm: {
        postMessage: (msg) => {
          posted.push(msg);
          return reply(msg);
        },
      },
    },
  };
});

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("sends the command with its arguments and resolves with the answer", async () => {
    reply = async () => ({ unlocked: false });
    await expect(invoke("status")).resolves.toEqual({ unlocked: false });
    await invoke("unlock", { password: "x" });
    expect(posted).toEqual([
      { type: "invoke", cmd: "status", args: {} },
      { type: "invoke", cmd: "unlock", args: { password: "x" } },
    ]);
  });

  it("passes the core's error text through unchanged", async () => {
    reply = () => Promise.reject(new Error("Mot de passe incorrect."));
    await expect(invoke("unlock", { password: "x" })).rejects.toThrow("Mot de passe incorrect.");
  });

  it("rejects, not throws, without a shell or when posting throws", async () => {
    reply = () => {
      throw new Error("boom");
    };
    await expect(invoke("status")).rejects.toThrow("boom");
    delete window.webkit;
    await expect(invoke("status")).rejects.toThrow(/n'est pas disponible/);
  });

  it("asks the shell for the version", async () => {
    reply = async (m) => (m.type === "version" ? "0.8.0" : null);
    await expect(getVersion()).resolves.toBe("0.8.0");
  });
});

describe("listen", () => {
  it("delivers dispatched events to every handler until each unlistens", async () => {
    const a = vi.fn();
    const b = vi.fn();
    const offA = await listen("qm-locked", a);
    const offB = await listen("qm-locked", b);
    window.__qmDispatch!("qm-locked", null);
    window.__qmDispatch!("qm-other", 1);
    expect(a).toHaveBeenCalledWith({ event: "qm-locked", payload: null });
    expect(b).toHaveBeenCalledTimes(1);
    offA();
    offA();
    window.__qmDispatch!("qm-locked", 2);
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(2);
    offB();
    expect(posted).toEqual([
      { type: "listen", event: "qm-locked" },
      { type: "unlisten", event: "qm-locked" },
    ]);
  });

  it("keeps other handlers running when one throws", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const b = vi.fn();
    const offA = await listen("qm-panic", () => {
      throw new Error("x");
    });
    const offB = await listen("qm-panic", b);
    window.__qmDispatch!("qm-panic", null);
    expect(b).toHaveBeenCalled();
    expect(err).toHaveBeenCalled();
    offA();
    offB();
  });

  it("waits for the shell's agreement and fails cleanly when refused", async () => {
    reply = () => Promise.reject(new Error("refusé"));
    const h = vi.fn();
    await expect(listen("qm-progress", h)).rejects.toThrow("refusé");
    window.__qmDispatch!("qm-progress", {});
    expect(h).not.toHaveBeenCalled();
    reply = async () => null;
    const off = await listen("qm-progress", h);
    window.__qmDispatch!("qm-progress", {});
    expect(h).toHaveBeenCalledTimes(1);
    off();
  });
});
