/**
 * The page's own idle lock: counted input and running operations keep the
 * vault open; activity is reported to the core at most every 20 s.
 */
export const IDLE_CHECK_MS = 15_000;
export const PING_INTERVAL_MS = 20_000;
export const COUNTED_INPUT_EVENTS = ["mousemove", "mousedown", "keydown", "wheel", "touchstart"] as const;

export interface IdleLockOptions {
  autolockMinutes: number;
  /** Whether one of the window's operations runs right now. */
  isBusy(): boolean;
  /** Reports activity to the core; failures are the caller's to ignore. */
  ping(): void;
  /** Locks the vault; resolves once the lock answered, rejects when it failed. */
  lock(): Promise<void>;
  target?: EventTarget;
  now?: () => number;
}

/** Starts the idle lock and answers the function that stops it. */
export function startIdleLock(options: IdleLockOptions): () => void {
  const minutes = options.autolockMinutes;
  if (!(minutes > 0)) return () => {};
  const limit = minutes * 60_000;
  const now = options.now ?? (() => Date.now());
  const target = options.target ?? window;

  let lastInput = now();
  let lastPing = 0;
  let locking = false;
  let stopped = false;

  const ping = () => {
    const t = now();
    if (t - lastPing > PING_INTERVAL_MS) {
      lastPing = t;
      options.ping();
    }
  };

  const onInput = () => {
    lastInput = now();
    ping();
  };

  const check = () => {
    if (options.isBusy()) {
      lastInput = now();
      ping();
      return;
    }
    // One lock request at a time; a failed one is retried at the next check.
    if (locking || now() - lastInput < limit) return;
    locking = true;
    options.lock().then(
      () => {
        locking = false;
      },
      () => {
        locking = false;
      },
    );
  };

  const listenerOptions: AddEventListenerOptions = { passive: true };
  for (const name of COUNTED_INPUT_EVENTS) target.addEventListener(name, onInput, listenerOptions);
  const timer = setInterval(check, IDLE_CHECK_MS);

  return () => {
    if (stopped) return;
    stopped = true;
    clearInterval(timer);
    for (const name of COUNTED_INPUT_EVENTS) target.removeEventListener(name, onInput, listenerOptions);
  };
}
