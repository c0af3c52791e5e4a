import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { useModal } from "./modal";

function Box({ onClose, locked, label = "boîte", children }: { onClose: () => void; locked?: boolean; label?: string; children?: React.ReactNode }) {
  const modal = useModal({ onClose, locked });
  return (
    <div data-testid={`backdrop-${label}`} {...modal.backdropProps}>
      <div ref={modal.ref} role="dialog" aria-label={label}>
        {children ?? (
          <>
            <button type="button">un</button>
            <button type="button" disabled>
              éteint
            </button>
            <input aria-label="champ" />
            <button type="button">trois</button>
          </>
        )}
      </div>
    </div>
  );
}

function Host({ locked = false, onClose = () => {} }: { locked?: boolean; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        ouvrir
      </button>
      <button type="button">derrière</button>
      {open ? (
        <Box
          locked={locked}
          onClose={() => {
            onClose();
            setOpen(false);
          }}
        />
      ) : null}
    </>
  );
}

function openHost(props: Parameters<typeof Host>[0] = {}) {
  render(<Host {...props} />);
  const opener = screen.getByText("ouvrir");
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey });

describe("useModal focus", () => {
  it("moves focus into the box on open and back to the opener on close", () => {
    const opener = openHost();
    expect(screen.getByText("un")).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("keeps a field that took the focus itself, and still returns to the opener", () => {
    function AutoHost() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            ouvrir
          </button>
          {open ? (
            <Box onClose={() => setOpen(false)}>
              <button type="button">avant</button>
              <input aria-label="auto" autoFocus />
            </Box>
          ) : null}
        </>
      );
    }
    render(<AutoHost />);
    const opener = screen.getByText("ouvrir");
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByLabelText("auto")).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(opener).toHaveFocus();
  });

  it.each([
    { name: "Tab wraps from the last control to the first", start: "trois", shift: false, end: "un" },
    { name: "Shift+Tab wraps from the first control to the last", start: "un", shift: true, end: "trois" },
    { name: "Tab skips disabled controls", start: "un", shift: false, end: "champ" },
    { name: "Shift+Tab goes back", start: "champ", shift: true, end: "un" },
  ])("$name", ({ start, shift, end }) => {
    openHost();
    (screen.queryByText(start) ?? screen.getByLabelText(start)).focus();
    tab(shift);
    expect(screen.queryByText(end) ?? screen.getByLabelText(end)).toHaveFocus();
  });

  // WebKitGTK hands Shift+Tab over as key "Unidentified": only its code and keyCode name Tab.
  it.each([
    { name: "Shift+Tab as WebKitGTK reports it wraps to the last control", start: "un", shift: true, end: "trois" },
    { name: "Tab as WebKitGTK may report it wraps to the first control", start: "trois", shift: false, end: "un" },
  ])("$name", ({ start, shift, end }) => {
    openHost();
    screen.getByText(start).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: shift });
    expect(screen.getByText(end)).toHaveFocus();
  });

  // A block focused to be read from is off the Tab order; Tab goes on from it as the browser would.
  it.each([
    { name: "Tab from a focused block goes to the first control inside it", block: "codes", shift: false, end: "copier" },
    { name: "Shift+Tab from a focused block goes to the control before it", block: "codes", shift: true, end: "un" },
    { name: "Tab from a focused block with nothing after wraps to the first control", block: "fin", shift: false, end: "un" },
    { name: "Shift+Tab from a focused block with nothing before wraps to the last control", block: "début", shift: true, end: "copier" },
  ])("$name", ({ block, shift, end }) => {
    render(
      <Box onClose={() => {}}>
        <div tabIndex={-1} aria-label="début" />
        <button type="button">un</button>
        <div tabIndex={-1} aria-label="codes">
          <button type="button">copier</button>
        </div>
        <div tabIndex={-1} aria-label="fin" />
      </Box>,
    );
    screen.getByLabelText(block).focus();
    tab(shift);
    expect(screen.getByText(end)).toHaveFocus();
  });

  it("pulls the focus back when something behind the box takes it", () => {
    openHost();
    screen.getByText("derrière").focus();
    expect(screen.getByText("un")).toHaveFocus();
  });

  it("focuses the box itself when it holds no control", () => {
    render(
      <Box onClose={() => {}}>
        <p>rien à cliquer</p>
      </Box>,
    );
    const box = screen.getByRole("dialog");
    expect(box).toHaveFocus();
    tab();
    expect(box).toHaveFocus();
  });
});

describe("useModal closing", () => {
  it.each([
    { how: "Escape", locked: false, closes: true },
    { how: "backdrop", locked: false, closes: true },
    { how: "inside", locked: false, closes: false },
    { how: "Escape", locked: true, closes: false },
    { how: "backdrop", locked: true, closes: false },
  ])("$how with locked=$locked closes: $closes", ({ how, locked, closes }) => {
    const onClose = vi.fn();
    openHost({ locked, onClose });
    if (how === "Escape") fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    else if (how === "backdrop") fireEvent.click(screen.getByTestId("backdrop-boîte"));
    else fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    expect(screen.queryByRole("dialog") === null).toBe(closes);
  });

  it("a locked box still keeps Tab inside it", () => {
    openHost({ locked: true });
    screen.getByText("trois").focus();
    tab();
    expect(screen.getByText("un")).toHaveFocus();
  });

  it("Escape closes only the innermost of two stacked boxes, then the outer one", () => {
    const outer = vi.fn();
    function Stacked() {
      const [inner, setInner] = useState(true);
      return (
        <Box label="dehors" onClose={outer}>
          <button type="button">extérieur</button>
          {inner ? (
            <Box label="dedans" onClose={() => setInner(false)}>
              <button type="button">intérieur</button>
            </Box>
          ) : null}
        </Box>
      );
    }
    render(<Stacked />);
    screen.getByText("intérieur").focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "dedans" })).toBeNull();
    expect(outer).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(outer).toHaveBeenCalledTimes(1);
  });

  it("unlocking lets Escape close again without reopening", () => {
    const onClose = vi.fn();
    const { rerender } = render(<Box locked onClose={onClose} />);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    rerender(<Box locked={false} onClose={onClose} />);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
