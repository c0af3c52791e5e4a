import { useEffect, useRef, type MouseEvent, type RefObject } from "react";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "summary",
  "[tabindex]",
].join(",");

// WebKitGTK hands Shift+Tab over as key "Unidentified" (the X server's
// ISO_Left_Tab): only the physical key still says Tab.
function isTab(e: KeyboardEvent): boolean {
  return e.key === "Tab" || e.code === "Tab" || e.keyCode === 9;
}

/** Elements reachable with Tab inside `root`, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !el.closest("[hidden],[inert]") && !(el.closest("details:not([open])") && el.tagName !== "SUMMARY"),
  );
}

// Open modals, innermost last: only the innermost one answers keys, so a
// confirmation over the settings dialog closes alone on Escape.
const stack: { token: object; box: () => HTMLElement | null }[] = [];

/** The box of the innermost open modal, or null. */
export function innermostModal(): HTMLElement | null {
  return stack[stack.length - 1]?.box() ?? null;
}

export interface ModalOptions {
  onClose: () => void;
  /** While set, Escape and a click on the backdrop do nothing (e.g. a freshly issued key on show). */
  locked?: boolean;
  /** Defaults to true; lets a component keep the hook mounted while it shows nothing. */
  open?: boolean;
}

export interface Modal<T extends HTMLElement> {
  /** The box: focus stays inside it. */
  ref: RefObject<T | null>;
  /** Spread on the full-window backdrop. */
  backdropProps: { role: "presentation"; onClick: (e: MouseEvent) => void };
  /** True while no other modal sits over this one. */
  isTop: () => boolean;
}

/**
 * Focus enters the box on open, Tab and Shift+Tab cycle inside it, Escape
 * closes unless locked, and the focus goes back to the opener on close.
 */
export function useModal<T extends HTMLElement = HTMLDivElement>({ onClose, locked = false, open = true }: ModalOptions): Modal<T> {
  const ref = useRef<T | null>(null);
  const token = useRef({});
  const latest = useRef({ onClose, locked });
  latest.current = { onClose, locked };
  // Taken while rendering: by the time effects run, an autoFocus field inside
  // the box already holds the focus and the opener is no longer known.
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  wasOpen.current = open;

  useEffect(() => {
    if (!open) return;
    const me = token.current;
    const back = opener.current;
    // Effects run child first: a box mounted together with one nested in it
    // goes below that one.
    const inside = stack.findIndex((m) => {
      const b = m.box();
      return b !== null && ref.current !== null && ref.current.contains(b);
    });
    const entry = { token: me, box: () => ref.current };
    if (inside < 0) stack.push(entry);
    else stack.splice(inside, 0, entry);
    const top = () => stack[stack.length - 1]?.token === me;

    const box = ref.current;
    if (box && !box.contains(document.activeElement)) {
      // A field with autoFocus has already taken it; otherwise the first control.
      if (!box.hasAttribute("tabindex")) box.tabIndex = -1;
      (tabbables(box)[0] ?? box).focus();
    }

    const onKey = (e: KeyboardEvent) => {
      const el = ref.current;
      if (!top() || !el) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        if (!latest.current.locked) latest.current.onClose();
      } else if (isTab(e)) {
        const items = tabbables(el);
        e.preventDefault();
        if (items.length === 0) {
          el.focus();
          return;
        }
        const active = document.activeElement;
        let at = items.indexOf(active as HTMLElement);
        if (at < 0 && active !== el && active !== null && el.contains(active)) {
          // A block or heading focused to be read from, off the Tab order: go on from
          // where it stands, as the browser would, not from the top of the box.
          const found = items.findIndex((i) => active.compareDocumentPosition(i) & Node.DOCUMENT_POSITION_FOLLOWING);
          const after = found < 0 ? items.length : found;
          at = e.shiftKey ? after : after - 1;
        }
        const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
        items[next].focus();
      }
    };
    // Focus moved out some other way (a click behind, a removed control): pull it back.
    const onFocusIn = (e: FocusEvent) => {
      const el = ref.current;
      if (!top() || !el || !(e.target instanceof Node) || el.contains(e.target)) return;
      (tabbables(el)[0] ?? el).focus();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocusIn);
      const i = stack.indexOf(entry);
      if (i >= 0) stack.splice(i, 1);
      if (back && back.isConnected) back.focus();
    };
  }, [open]);

  return {
    ref,
    backdropProps: {
      role: "presentation",
      onClick: (e: MouseEvent) => {
        if (e.target === e.currentTarget && !latest.current.locked) latest.current.onClose();
      },
    },
    isTop: () => stack[stack.length - 1]?.token === token.current,
  };
}
