// The root with the real unlock screen: frame and screen together.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "./test/fakeBridge";
import { statusReport } from "./test/status";
import { setMotionAttribute } from "./test/motion";

const bridge = makeFakeBridge();
vi.mock("./bridge", () => bridge);
const { AppRoot } = await import("./AppRoot");

const flush = () => act(async () => {});

beforeEach(() => {
  setMotionAttribute("off");
  bridge.calls.length = 0;
  bridge.on("get_appearance", { enabled: false });
});
afterEach(() => setMotionAttribute(null));

describe("AppRoot with the unlock screen", () => {
  it("a qm-locked event re-reads the status but keeps the unlock screen and its fields", async () => {
    bridge.on("status", statusReport());
    render(<AppRoot />);
    await flush();
    fireEvent.change(screen.getByLabelText("Mot de passe maître"), { target: { value: "à moitié" } });
    await act(async () => bridge.emit("qm-locked"));
    expect(bridge.calls.filter((c) => c.cmd === "status")).toHaveLength(2);
    expect(screen.getByLabelText("Mot de passe maître")).toHaveValue("à moitié");
  });

  it("unlocking hands over to the vault window, and a lock brings a fresh unlock screen", async () => {
    bridge.on("status", statusReport());
    bridge.fail("unlock_pin", "Code PIN refusé. Saisissez votre mot de passe.");
    bridge.on("unlock", statusReport({ unlocked: true }));
    localStorage.setItem("qm-last-method", "pin");
    render(<AppRoot />);
    await flush();
    // pinAvailable is false in this report, so the password view shows
    expect(screen.getByLabelText("Mot de passe maître")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Mot de passe maître"), { target: { value: "bon" } });
    bridge.on("status", statusReport({ unlocked: true }));
    await act(async () => fireEvent.keyDown(screen.getByLabelText("Mot de passe maître"), { key: "Enter" }));
    await flush();
    expect(screen.getByTestId("vault-window")).toBeInTheDocument();
    bridge.on("status", statusReport({ pinAvailable: true }));
    await act(async () => bridge.emit("qm-locked"));
    // the stored method is now "pwd": the new screen opens on the password
    expect(screen.getByLabelText("Mot de passe maître")).toHaveValue("");
    expect(screen.getByRole("button", { name: "Utiliser le code PIN" })).toBeInTheDocument();
  });
});
