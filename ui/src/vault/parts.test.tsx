import { fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { Dialog } from "../components/Dialog";
import { ToastList } from "./parts";
import type { ToastEntry } from "./toasts";

const TOASTS: ToastEntry[] = [
  { id: 1, text: "Réglage enregistré.", err: false },
  { id: 2, text: "Codes copiés", err: false },
];

// A page control, a switch in a modal (or not) and two toasts; `gone` drops the control that held the focus.
function Page({ modal, gone }: { modal: boolean; gone: boolean }) {
  const [toasts, setToasts] = useState(TOASTS);
  const controls = (
    <>
      <button type="button">premier</button>
      {gone ? null : <button type="button">interrupteur</button>}
    </>
  );
  return (
    <>
      <button type="button">Paramètres</button>
      {modal ? (
        <Dialog onClose={() => {}} className="card" label="Boîte">
          {controls}
        </Dialog>
      ) : (
        controls
      )}
      <ToastList toasts={toasts} onDismiss={(id) => setToasts((l) => l.filter((t) => t.id !== id))} />
    </>
  );
}

const closeButton = (text: string) =>
  within(screen.getByText(text).closest(".toast") as HTMLElement).getByRole("button", { name: "Fermer le message" });

// The ways a close button gets the focus: Tab, Tab again through another toast, and a press
// (under a modal, its trap takes the focus off the button before the click).
const roads = {
  tab: (button: HTMLElement) => button.focus(),
  "tab through the other toast": (button: HTMLElement) => {
    closeButton("Réglage enregistré.").focus();
    button.focus();
  },
  press: (button: HTMLElement) => {
    fireEvent.pointerDown(button);
    button.focus();
  },
};

describe("closing a toast with its own button", () => {
  it.each([
    { modal: false, road: "tab" },
    { modal: false, road: "tab through the other toast" },
    { modal: false, road: "press" },
    { modal: true, road: "press" },
  ] as const)("gives the focus back where it was (modal: $modal, $road)", ({ modal, road }) => {
    render(<Page modal={modal} gone={false} />);
    const before = screen.getByText("interrupteur");
    before.focus();
    const close = closeButton("Codes copiés");
    roads[road](close);
    fireEvent.click(close);
    expect(screen.queryByText("Codes copiés")).toBeNull();
    expect(before).toHaveFocus();
  });

  it.each([
    { modal: false, where: "the page's first control", place: () => screen.getByText("Paramètres") },
    { modal: true, where: "the modal", place: () => screen.getByRole("dialog", { name: "Boîte" }) },
  ])("with that place gone, it goes to $where rather than the body", ({ modal, place }) => {
    const { rerender } = render(<Page modal={modal} gone={false} />);
    screen.getByText("interrupteur").focus();
    const close = closeButton("Codes copiés");
    roads.press(close);
    rerender(<Page modal={modal} gone />);
    fireEvent.click(close);
    expect(place()).toHaveFocus();
  });

  it("a press with nothing focused before still leaves the focus off the body", () => {
    render(<Page modal={false} gone={false} />);
    const close = closeButton("Codes copiés");
    roads.press(close);
    fireEvent.click(close);
    expect(screen.getByText("Paramètres")).toHaveFocus();
  });
});
