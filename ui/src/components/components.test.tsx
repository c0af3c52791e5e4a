import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { ConfirmDialog, NumberStepper, SelectField, TabIcon, ToggleSwitch, SettingsRow } from "./settings";
import { ConfettiBurst, ProtectEffect } from "./effects";
import { firstProtectOnce, markVaultCreated, takeVaultCreated } from "./flags";
import { setMotionAttribute, setSystemReducedMotion } from "../test/motion";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setMotionAttribute(null);
});

function Stepper({ start, onValue }: { start: number; onValue: (n: number) => void }) {
  const [v, setV] = useState(start);
  return (
    <NumberStepper
      value={v}
      aria-label="Heures"
      onChange={(n) => {
        onValue(n);
        setV(n);
      }}
    />
  );
}

describe("NumberStepper", () => {
  it("disables minus at the lower bound and plus at the upper bound", () => {
    const { rerender } = render(<NumberStepper value={1} onChange={() => {}} />);
    expect(screen.getByLabelText("Diminuer")).toBeDisabled();
    expect(screen.getByLabelText("Augmenter")).toBeEnabled();
    rerender(<NumberStepper value={99} onChange={() => {}} />);
    expect(screen.getByLabelText("Augmenter")).toBeDisabled();
  });

  it.each([
    ["150", 99],
    ["", 1],
    ["0", 1],
    ["-5", 1],
    ["42", 42],
  ])("typing %j gives %d", (typed, expected) => {
    const onValue = vi.fn();
    render(<Stepper start={5} onValue={onValue} />);
    fireEvent.change(screen.getByRole("spinbutton"), { target: { value: typed } });
    expect(onValue).toHaveBeenLastCalledWith(expected);
  });

  it("steps by one", () => {
    const onValue = vi.fn();
    render(<Stepper start={5} onValue={onValue} />);
    fireEvent.click(screen.getByLabelText("Augmenter"));
    fireEvent.click(screen.getByLabelText("Augmenter"));
    fireEvent.click(screen.getByLabelText("Diminuer"));
    expect(onValue.mock.calls.map((c) => c[0])).toEqual([6, 7, 6]);
  });
});

describe("ToggleSwitch", () => {
  it.each(["Enter", " "])("key %j flips the value once and cancels the default", (key) => {
    const onChange = vi.fn();
    render(<ToggleSwitch checked={false} onChange={onChange} aria-label="x" />);
    const sw = screen.getByRole("switch");
    const notCancelled = fireEvent.keyDown(sw, { key });
    expect(notCancelled).toBe(false);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it("reflects its state and flips on click", () => {
    const onChange = vi.fn();
    render(<ToggleSwitch checked onChange={onChange} aria-label="x" />);
    const sw = screen.getByRole("switch");
    expect(sw).toHaveAttribute("aria-checked", "true");
    expect(sw).toHaveClass("ss-toggle", "on");
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(false);
  });
});

describe("a settings control keeps the focus while its change is saved", () => {
  // A host that disables the control until `finish` runs, as the settings panels do during a save.
  function Saving({ kind }: { kind: "switch" | "select" }) {
    const [busy, setBusy] = useState(false);
    return (
      <>
        {kind === "switch" ? (
          <ToggleSwitch checked={false} disabled={busy} onChange={() => setBusy(true)} aria-label="x" />
        ) : (
          <SelectField value="a" disabled={busy} onChange={() => setBusy(true)} aria-label="x" options={[{ value: "a", label: "A" }, { value: "b", label: "B" }]} />
        )}
        <button type="button" onClick={() => setBusy(false)}>
          finish
        </button>
      </>
    );
  }
  const change = {
    switch: (el: HTMLElement) => fireEvent.keyDown(el, { key: " " }),
    select: (el: HTMLElement) => fireEvent.change(el, { target: { value: "b" } }),
  };
  // What WebKitGTK does to a focused control that becomes disabled: the body
  // takes the focus and the control sees it leave for nothing. jsdom will not
  // blur a disabled control, so the focus goes by way of a passing field.
  const dropFocus = (el: HTMLElement) => {
    expect(el).toBeDisabled();
    const passing = document.body.appendChild(document.createElement("input"));
    passing.focus();
    passing.remove();
    fireEvent.focusOut(el, { relatedTarget: null });
    expect(document.activeElement).toBe(document.body);
  };

  const back = "takes it back once enabled";
  const left = "leaves it where the user put it meanwhile";
  it.each([
    { kind: "switch", elsewhere: false, name: back },
    { kind: "switch", elsewhere: true, name: left },
    { kind: "select", elsewhere: false, name: back },
    { kind: "select", elsewhere: true, name: left },
  ] as const)("$kind: $name", ({ kind, elsewhere }) => {
    render(<Saving kind={kind} />);
    const control = screen.getByLabelText("x");
    const finish = screen.getByText("finish");
    control.focus();
    change[kind](control);
    dropFocus(control);
    if (elsewhere) finish.focus();
    act(() => finish.click());
    expect(control).toBeEnabled();
    expect(elsewhere ? finish : control).toHaveFocus();
  });
});

describe("ConfirmDialog", () => {
  it("renders nothing while closed", () => {
    const { container } = render(<ConfirmDialog open={false} title="T" onConfirm={() => {}} onCancel={() => {}} />);
    expect(container).toBeEmptyDOMElement();
  });

  it("while busy keeps both buttons disabled but the backdrop still cancels; clicks inside never do", () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(
      <ConfirmDialog open busy danger title="Effacer ?" onConfirm={onConfirm} onCancel={onCancel}>
        corps
      </ConfirmDialog>,
    );
    expect(screen.getByRole("button", { name: "Annuler" })).toBeDisabled();
    const confirm = screen.getByRole("button", { name: "Confirmer" });
    expect(confirm).toBeDisabled();
    expect(confirm).toHaveClass("danger", "primary-danger");
    fireEvent.click(screen.getByRole("alertdialog", { name: "Effacer ?" }));
    fireEvent.click(screen.getByText("corps"));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("presentation"));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("cancels on Escape, busy or not", () => {
    for (const busy of [false, true]) {
      const onCancel = vi.fn();
      const { unmount } = render(<ConfirmDialog open busy={busy} title="T" onConfirm={() => {}} onCancel={onCancel} />);
      fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
      expect(onCancel).toHaveBeenCalledTimes(1);
      unmount();
    }
  });

  it("cancel comes before confirm", () => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog open title="T" onConfirm={onConfirm} onCancel={() => {}} />);
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Annuler", "Confirmer"]);
    expect(buttons[1]).toHaveClass("primary");
    fireEvent.click(buttons[1]);
    expect(onConfirm).toHaveBeenCalled();
  });
});

describe("SelectField", () => {
  it("hands numeric option values over as text", () => {
    const onChange = vi.fn();
    render(
      <SelectField
        value={15}
        onChange={onChange}
        aria-label="Délai"
        options={[
          { value: 5, label: "5 min" },
          { value: 15, label: "15 min" },
        ]}
      />,
    );
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "5" } });
    expect(onChange).toHaveBeenCalledWith("5");
  });
});

describe("SettingsRow", () => {
  it("ties its label to the control and marks nested and disabled rows", () => {
    const { container } = render(
      <SettingsRow label="Libellé" helper="Aide" htmlFor="c" nested disabled control={<input id="c" />} />,
    );
    expect(container.firstElementChild).toHaveClass("ss-row", "nested", "disabled");
    expect(screen.getByLabelText("Libellé")).toHaveAttribute("id", "c");
  });
});

describe("TabIcon", () => {
  it.each(["nope", "constructor", "toString"])("unknown id %j shows the general icon", (id) => {
    const { container } = render(<TabIcon id={id} />);
    expect(container.querySelector("svg")).toHaveAttribute("data-icon", "general");
  });

  it("shows the icon of a known tab", () => {
    const { container } = render(<TabIcon id="journal" />);
    expect(container.querySelector("svg")).toHaveAttribute("data-icon", "journal");
  });
});

describe("ConfettiBurst", () => {
  it.each<[string, boolean, number, number]>([
    ["full motion", false, 36, 1600],
    ["reduced motion", true, 12, 560],
  ])("%s: draws its particles and ends on time", (_n, reduced, count, ms) => {
    vi.useFakeTimers();
    setSystemReducedMotion(reduced);
    const onDone = vi.fn();
    const { container } = render(<ConfettiBurst active onDone={onDone} />);
    expect(container.querySelectorAll(".qm-confetti-p")).toHaveLength(count);
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(onDone).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("sets the particle variables from the particle's index", () => {
    const { container } = render(<ConfettiBurst active onDone={() => {}} />);
    const p = container.querySelectorAll<HTMLElement>(".qm-confetti-p")[9];
    expect(p.style.getPropertyValue("--x")).toBe("33%");
    expect(p.style.getPropertyValue("--d")).toBe("290ms");
    expect(p.style.getPropertyValue("--h")).toBe("63");
    expect(p.style.getPropertyValue("--r")).toBe("2");
  });

  it("at motion level off calls onDone at once and draws nothing", () => {
    setMotionAttribute("off");
    const onDone = vi.fn();
    const { container } = render(<ConfettiBurst active onDone={onDone} />);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(container).toBeEmptyDOMElement();
  });

  it("clears its timer when deactivated or removed", () => {
    vi.useFakeTimers();
    const onDone = vi.fn();
    const { rerender, unmount } = render(<ConfettiBurst active onDone={onDone} />);
    rerender(<ConfettiBurst active={false} onDone={onDone} />);
    act(() => vi.advanceTimersByTime(2000));
    rerender(<ConfettiBurst active onDone={onDone} />);
    unmount();
    act(() => vi.advanceTimersByTime(2000));
    expect(onDone).not.toHaveBeenCalled();
  });
});

describe("ProtectEffect", () => {
  it.each<[string, "off" | null, boolean, number]>([
    ["full", null, false, 14],
    ["reduced", null, true, 6],
    ["off", "off", false, 0],
  ])("%s motion draws %#", (_n, attr, reduced, count) => {
    setMotionAttribute(attr);
    setSystemReducedMotion(reduced);
    const { container } = render(<ProtectEffect active />);
    expect(container.querySelectorAll(".qm-protect-p")).toHaveLength(count);
    if (count) {
      const last = container.querySelectorAll<HTMLElement>(".qm-protect-p")[count - 1];
      expect(last.style.getPropertyValue("--a")).toBe(`${((count - 1) * 360) / count}deg`);
      expect(last.style.getPropertyValue("--delay")).toBe(`${(count - 1) * 40}ms`);
      expect(container.querySelector(".qm-protect-vault")).toHaveTextContent("Q");
    }
  });

  it("draws nothing while inactive", () => {
    const { container } = render(<ProtectEffect active={false} />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe("one-time flags", () => {
  it("firstProtectOnce is true only on its first call, also across restarts", () => {
    expect(firstProtectOnce()).toBe(true);
    expect(firstProtectOnce()).toBe(false);
    expect(localStorage.getItem("qm-first-protect")).toBe("1");
    expect(firstProtectOnce()).toBe(false);
  });

  it("takeVaultCreated gives true once after markVaultCreated", () => {
    expect(takeVaultCreated()).toBe(false);
    markVaultCreated();
    expect(takeVaultCreated()).toBe(true);
    expect(takeVaultCreated()).toBe(false);
    markVaultCreated();
    sessionStorage.clear(); // the web view was closed
    expect(takeVaultCreated()).toBe(false);
  });

  it("storage failures give false and never throw", () => {
    const boom = () => {
      throw new Error("denied");
    };
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(boom);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(boom);
    expect(firstProtectOnce()).toBe(false);
    expect(() => markVaultCreated()).not.toThrow();
    expect(takeVaultCreated()).toBe(false);
  });
});
