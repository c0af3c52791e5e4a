import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Dialog, type DialogProps } from "./Dialog";

function show(props: Partial<DialogProps> = {}) {
  const onClose = vi.fn();
  render(
    <Dialog onClose={onClose} className="card" label="Boîte" testId="fond" {...props}>
      <input aria-label="champ" />
      <button type="submit">Valider</button>
    </Dialog>,
  );
  return onClose;
}

describe("Dialog", () => {
  it.each<[string, Partial<DialogProps>, "Escape" | "backdrop" | "inside", boolean]>([
    ["Escape closes", {}, "Escape", true],
    ["the backdrop closes", {}, "backdrop", true],
    ["a click inside does not close", {}, "inside", false],
    ["locked, Escape does not close", { locked: true }, "Escape", false],
    ["locked, the backdrop does not close", { locked: true }, "backdrop", false],
    ["a holding backdrop does not close", { backdrop: "holds" }, "backdrop", false],
    ["a holding backdrop still lets Escape close", { backdrop: "holds" }, "Escape", true],
  ])("%s", (_name, props, how, closes) => {
    const onClose = show(props);
    if (how === "Escape") fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    else if (how === "backdrop") fireEvent.click(screen.getByTestId("fond"));
    else fireEvent.click(screen.getByRole("dialog", { name: "Boîte" }));
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it("is a modal box of its role, named, with the focus inside", () => {
    show({ role: "alertdialog" });
    const box = screen.getByRole("alertdialog", { name: "Boîte" });
    expect(box).toHaveAttribute("aria-modal", "true");
    expect(box).toContainElement(document.activeElement as HTMLElement);
  });

  it("with onSubmit is a form: submitting a field submits the box", () => {
    const onSubmit = vi.fn((e: { preventDefault(): void }) => e.preventDefault());
    show({ onSubmit });
    expect(screen.getByRole("dialog").tagName).toBe("FORM");
    fireEvent.click(screen.getByRole("button", { name: "Valider" }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });
});
