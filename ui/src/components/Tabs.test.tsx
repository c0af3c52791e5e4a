import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { Tabs } from "./Tabs";

const TABS = [
  { id: "a", label: "Un" },
  { id: "b", label: "Deux" },
  { id: "c", label: "Trois" },
] as const;
type Id = (typeof TABS)[number]["id"];

function Strip({ start = "a", arrowKeys = false, keysLocked = false }: { start?: Id; arrowKeys?: boolean; keysLocked?: boolean }) {
  const [current, setCurrent] = useState<Id>(start);
  return (
    <>
      <Tabs
        tabs={TABS}
        current={current}
        onSelect={setCurrent}
        className="strip"
        tabClassName="tab"
        label="Onglets"
        tabId={(id) => `tab-${id}`}
        panelId={(id) => `panel-${id}`}
        arrowKeys={arrowKeys}
        keysLocked={keysLocked}
      />
      <input aria-label="champ" />
    </>
  );
}

const selected = () => screen.getByRole("tab", { selected: true });

describe("Tabs", () => {
  it("marks the shown tab and ties each tab to its panel", () => {
    render(<Strip />);
    fireEvent.click(screen.getByRole("tab", { name: "Deux" }));
    expect(selected()).toHaveTextContent("Deux");
    expect(selected()).toHaveClass("tab", "current");
    expect(selected()).toHaveAttribute("aria-controls", "panel-b");
    expect(screen.getByRole("tab", { name: "Un" })).toHaveAttribute("class", "tab");
  });

  it.each<[Id, string, string]>([
    ["a", "ArrowRight", "Deux"],
    ["a", "ArrowDown", "Deux"],
    ["a", "ArrowLeft", "Trois"],
    ["c", "ArrowRight", "Un"],
    ["b", "ArrowUp", "Un"],
  ])("from %s, %s in the strip shows %s and takes the focus there", (start, key, shown) => {
    render(<Strip start={start} arrowKeys />);
    const from = screen.getByRole("tab", { selected: true });
    from.focus();
    expect(fireEvent.keyDown(from, { key })).toBe(false);
    expect(selected()).toHaveTextContent(shown);
    expect(selected()).toHaveFocus();
  });

  it.each<[string, { arrowKeys?: boolean; keysLocked?: boolean }, boolean]>([
    ["without arrow keys an arrow is left to the page", {}, true],
    ["locked, an arrow is swallowed and switches nothing", { arrowKeys: true, keysLocked: true }, false],
  ])("%s", (_name, props, defaultKept) => {
    render(<Strip {...props} />);
    expect(fireEvent.keyDown(selected(), { key: "ArrowRight" })).toBe(defaultKept);
    expect(selected()).toHaveTextContent("Un");
  });

  it("an arrow in a field outside the strip moves no tab", () => {
    render(<Strip arrowKeys />);
    expect(fireEvent.keyDown(screen.getByLabelText("champ"), { key: "ArrowRight" })).toBe(true);
    expect(selected()).toHaveTextContent("Un");
  });
});
