import { useEffect, useRef, type FocusEvent, type KeyboardEvent, type ReactNode } from "react";
import { Dialog } from "./Dialog";

export function SettingsSection({
  title,
  description,
  children,
}: {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="ss-section">
      <header className="ss-section-head">
        <h3 className="ss-section-title">{title}</h3>
        {description ? <p className="ss-section-desc">{description}</p> : null}
      </header>
      <div className="ss-section-body">{children}</div>
    </section>
  );
}

export function SettingsRow({
  label,
  helper,
  htmlFor,
  control,
  nested,
  disabled,
}: {
  label: ReactNode;
  helper?: ReactNode;
  htmlFor?: string;
  control?: ReactNode;
  nested?: boolean;
  disabled?: boolean;
}) {
  const cls = ["ss-row", nested ? "nested" : "", disabled ? "disabled" : ""].filter(Boolean).join(" ");
  return (
    <div className={cls}>
      <div className="ss-row-text">
        <label className="ss-row-label" htmlFor={htmlFor}>
          {label}
        </label>
        {helper ? <div className="ss-row-helper">{helper}</div> : null}
      </div>
      <div className="ss-row-control">{control}</div>
    </div>
  );
}

/**
 * Disabled while the change it made is saved, a control loses the focus to
 * the page's body (WebKitGTK): it takes it back once enabled, unless the focus
 * went somewhere meanwhile.
 */
function useFocusThroughSave<T extends HTMLButtonElement | HTMLSelectElement>(disabled: boolean | undefined) {
  const ref = useRef<T | null>(null);
  const dropped = useRef(false);
  useEffect(() => {
    if (disabled || !dropped.current) return;
    dropped.current = false;
    const at = document.activeElement;
    if (at === null || at === document.body) ref.current?.focus();
  }, [disabled]);
  const onBlur = (e: FocusEvent<T>) => {
    dropped.current = e.currentTarget.disabled && e.relatedTarget === null;
  };
  return { ref, onBlur };
}

export function ToggleSwitch({
  checked,
  onChange,
  disabled,
  id,
  "aria-label": ariaLabel,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  id?: string;
  "aria-label"?: string;
}) {
  const keep = useFocusThroughSave<HTMLButtonElement>(disabled);
  // Space and Enter would also fire a native click on a button: handle them
  // here and cancel the default so the value flips once.
  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key === " " || e.key === "Enter") {
      e.preventDefault();
      if (!disabled) onChange(!checked);
    }
  };
  return (
    <button
      type="button"
      role="switch"
      id={id}
      aria-label={ariaLabel}
      aria-checked={checked}
      className={checked ? "ss-toggle on" : "ss-toggle"}
      ref={keep.ref}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      onKeyDown={onKeyDown}
      onBlur={keep.onBlur}
    >
      <span className="ss-toggle-knob" />
    </button>
  );
}

export interface SelectOption {
  value: string | number;
  label: ReactNode;
}

export function SelectField({
  id,
  value,
  onChange,
  disabled,
  options,
  "aria-label": ariaLabel,
}: {
  id?: string;
  value: string | number;
  onChange: (value: string) => void;
  disabled?: boolean;
  options: SelectOption[];
  "aria-label"?: string;
}) {
  const keep = useFocusThroughSave<HTMLSelectElement>(disabled);
  return (
    <div className="ss-select-wrap">
      <select
        ref={keep.ref}
        id={id}
        className="ss-select"
        value={String(value)}
        disabled={disabled}
        onBlur={keep.onBlur}
        aria-label={ariaLabel}
        onChange={(e) => onChange(e.target.value)}
      >
        {options.map((o) => (
          <option key={String(o.value)} value={String(o.value)}>
            {o.label}
          </option>
        ))}
      </select>
      <span className="ss-select-chevron" aria-hidden="true">
        ▾
      </span>
    </div>
  );
}

export function NumberStepper({
  value,
  onChange,
  min = 1,
  max = 99,
  disabled,
  id,
  "aria-label": ariaLabel,
}: {
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  disabled?: boolean;
  id?: string;
  "aria-label"?: string;
}) {
  const clamp = (n: number) => Math.min(max, Math.max(min, n));
  return (
    <div className="ss-stepper" role="group" aria-label={ariaLabel}>
      <button
        type="button"
        className="ss-stepper-btn"
        aria-label="Diminuer"
        disabled={disabled || value <= min}
        onClick={() => onChange(clamp(value - 1))}
      >
        −
      </button>
      <input
        id={id}
        type="number"
        className="ss-stepper-input"
        min={min}
        max={max}
        value={value}
        disabled={disabled}
        aria-label={ariaLabel}
        onChange={(e) => {
          const n = Number.parseInt(e.target.value, 10);
          onChange(clamp(Number.isNaN(n) || n === 0 ? min : n));
        }}
      />
      <button
        type="button"
        className="ss-stepper-btn"
        aria-label="Augmenter"
        disabled={disabled || value >= max}
        onClick={() => onChange(clamp(value + 1))}
      >
        +
      </button>
    </div>
  );
}

export function Badge({ tone, children }: { tone: "ok" | "ko"; children?: ReactNode }) {
  return <span className={`ss-badge tone-${tone}`}>{children}</span>;
}

export function StateBadge({ ok, label }: { ok: boolean; label: ReactNode }) {
  return <Badge tone={ok ? "ok" : "ko"}>{label}</Badge>;
}

export function Callout({ tone = "info", children }: { tone?: "info" | "warning"; children?: ReactNode }) {
  return <div className={`ss-callout tone-${tone}`}>{children}</div>;
}

export function DangerZone({
  title = "Zone sensible",
  description,
  children,
}: {
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="ss-danger">
      <header className="ss-danger-head">
        <h3 className="ss-danger-title">{title}</h3>
        {description ? <p className="ss-danger-desc">{description}</p> : null}
      </header>
      <div className="ss-danger-body">{children}</div>
    </section>
  );
}

export function MoreInfo({ summary = "En savoir plus", children }: { summary?: ReactNode; children?: ReactNode }) {
  return (
    <details className="ss-more">
      <summary>{summary}</summary>
      <div className="ss-more-body">{children}</div>
    </details>
  );
}

export function ConfirmDialog({
  open,
  title,
  children,
  confirmLabel = "Confirmer",
  cancelLabel = "Annuler",
  danger,
  busy,
  onConfirm,
  onCancel,
}: {
  open: boolean;
  title: ReactNode;
  children?: ReactNode;
  confirmLabel?: ReactNode;
  cancelLabel?: ReactNode;
  danger?: boolean;
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  // "busy" also covers an empty password field, which must not trap the user: Escape and the backdrop always cancel.
  if (!open) return null;
  return (
    <Dialog
      onClose={onCancel}
      role="alertdialog"
      overlayClassName="ss-modal-overlay"
      className="ss-modal"
      labelledBy="ss-confirm-title"
    >
      <h2 className="ss-modal-title" id="ss-confirm-title">
        {title}
      </h2>
      {/* A form, so that Enter in a field of the body confirms; the disabled
          confirm button holds it back while busy. */}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) onConfirm();
        }}
      >
        <div className="ss-modal-body">{children}</div>
        <div className="ss-modal-actions">
          <button type="button" disabled={busy} onClick={onCancel}>
            {cancelLabel}
          </button>
          <button type="submit" className={danger ? "danger primary-danger" : "primary"} disabled={busy}>
            {confirmLabel}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function CloseButton({ onClick, label = "Fermer" }: { onClick: () => void; label?: string }) {
  return (
    <button type="button" className="ss-icon-btn" aria-label={label} title={label} onClick={onClick}>
      <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
        <path d="M6 6 L18 18 M18 6 L6 18" />
      </svg>
    </button>
  );
}

const iconProps = {
  width: 18,
  height: 18,
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.8,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": true,
};

export const tabIcons: Record<string, ReactNode> = {
  general: (
    <svg {...iconProps} data-icon="general">
      <circle cx="12" cy="12" r="3.2" />
      <path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8" />
    </svg>
  ),
  security: (
    <svg {...iconProps} data-icon="security">
      <path d="M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z" />
    </svg>
  ),
  protection: (
    <svg {...iconProps} data-icon="protection">
      <rect x="5" y="11" width="14" height="10" rx="2" />
      <path d="M8 11V8a4 4 0 0 1 8 0v3" />
    </svg>
  ),
  privacy: (
    <svg {...iconProps} data-icon="privacy">
      <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
    </svg>
  ),
  journal: (
    <svg {...iconProps} data-icon="journal">
      <path d="M6 3h12v18l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5L6 21z" />
      <path d="M9 8h6M9 12h6" />
    </svg>
  ),
  about: (
    <svg {...iconProps} strokeWidth={2} data-icon="about">
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v5M12 8h.01" />
    </svg>
  ),
};

export function TabIcon({ id }: { id: string }) {
  return <span className="ss-tab-icon">{Object.hasOwn(tabIcons, id) ? tabIcons[id] : tabIcons.general}</span>;
}
