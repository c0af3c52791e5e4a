import type { CSSProperties, FormEvent, MouseEvent, ReactNode, RefObject } from "react";
import { useModal } from "../lib/modal";

export interface DialogProps {
  /** Escape, a click on the backdrop (see `backdrop`) and the host's own buttons close through this. */
  onClose: () => void;
  /** While set, neither Escape nor the backdrop closes (a secret on show, a request under way). */
  locked?: boolean;
  /** "holds": a click on the backdrop never closes, whatever `locked` says. */
  backdrop?: "closes" | "holds";
  role?: "dialog" | "alertdialog";
  label?: string;
  labelledBy?: string;
  overlayClassName?: string;
  className: string;
  style?: CSSProperties;
  /** The box as a form, so that Enter in any of its fields submits. */
  onSubmit?: (e: FormEvent<HTMLFormElement>) => void;
  testId?: string;
  children: ReactNode;
}

/**
 * A modal box over a full-window backdrop. The focus enters the box, stays
 * in it and goes back to the opener on close (useModal); clicks inside the
 * box never reach the backdrop.
 */
export function Dialog({
  onClose,
  locked = false,
  backdrop = "closes",
  role = "dialog",
  label,
  labelledBy,
  overlayClassName = "overlay",
  className,
  style,
  onSubmit,
  testId,
  children,
}: DialogProps) {
  const modal = useModal<HTMLElement>({ onClose, locked });
  const boxProps = {
    className,
    style,
    role,
    "aria-modal": true,
    "aria-label": label,
    "aria-labelledby": labelledBy,
    onClick: (e: MouseEvent) => e.stopPropagation(),
  };
  return (
    <div
      className={overlayClassName}
      data-testid={testId}
      {...(backdrop === "closes" ? modal.backdropProps : { role: "presentation", onClick: (e: MouseEvent) => e.stopPropagation() })}
    >
      {onSubmit ? (
        <form ref={modal.ref as RefObject<HTMLFormElement>} {...boxProps} onSubmit={onSubmit}>
          {children}
        </form>
      ) : (
        <div ref={modal.ref as RefObject<HTMLDivElement>} {...boxProps}>
          {children}
        </div>
      )}
    </div>
  );
}
