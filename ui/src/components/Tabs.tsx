import type { KeyboardEvent, ReactNode } from "react";

export interface TabItem<T extends string> {
  id: T;
  label: ReactNode;
  icon?: ReactNode;
}

export interface TabsProps<T extends string> {
  tabs: readonly TabItem<T>[];
  current: T;
  onSelect: (id: T) => void;
  className: string;
  /** Class of every tab; `currentClassName` is added to the shown one. */
  tabClassName?: string;
  currentClassName?: string;
  label?: string;
  /** Element ids of a tab and of the panel it controls, for strips that have a panel. */
  tabId?: (id: T) => string;
  panelId?: (id: T) => string;
  /**
   * The arrow keys pressed in the strip show the next or previous tab, round
   * the end, and move the focus with it. Only from the strip: in a field or a
   * list of the panel they keep their own meaning.
   */
  arrowKeys?: boolean;
  /** The arrow keys are swallowed but switch nothing (the panel must not be left now). */
  keysLocked?: boolean;
}

const STEPS: Record<string, number> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

export function Tabs<T extends string>({
  tabs,
  current,
  onSelect,
  className,
  tabClassName = "",
  currentClassName = "current",
  label,
  tabId,
  panelId,
  arrowKeys = false,
  keysLocked = false,
}: TabsProps<T>) {
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = Object.hasOwn(STEPS, e.key) ? STEPS[e.key] : 0;
    if (step === 0) return;
    e.preventDefault();
    if (keysLocked) return;
    const next = (tabs.findIndex((t) => t.id === current) + step + tabs.length) % tabs.length;
    onSelect(tabs[next].id);
    e.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]')[next]?.focus();
  };
  return (
    <div className={className} role="tablist" aria-label={label} onKeyDown={arrowKeys ? onKeyDown : undefined}>
      {tabs.map((t) => {
        const shown = t.id === current;
        return (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={tabId?.(t.id)}
            aria-selected={shown}
            aria-controls={panelId?.(t.id)}
            className={[tabClassName, shown ? currentClassName : ""].filter(Boolean).join(" ") || undefined}
            onClick={() => onSelect(t.id)}
          >
            {t.icon}
            {t.label}
          </button>
        );
      })}
    </div>
  );
}
