// Page side of the bridge to the desktop shell. Everything that touches the
// web view's message handler lives here, so tests mock this one module.

export interface QmEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: QmEvent<T>) => void;
export type Unlisten = () => void;

type ShellMessage =
  | { type: "invoke"; cmd: string; args: Record<string, unknown> }
  | { type: "version" }
  | { type: "listen"; event: string }
  | { type: "unlisten"; event: string };

interface QmHandler {
  postMessage(msg: ShellMessage): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { qm?: QmHandler } };
    __qmDispatch?: (event: string, payload: unknown) => void;
  }
}

const NO_SHELL = "Quillmere n'est pas disponible dans cette fenêtre.";

function post(msg: ShellMessage): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.qm;
  if (!handler) return Promise.reject(new Error(NO_SHELL));
  try {
    return Promise.resolve(handler.postMessage(msg));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Calls a command of the core; rejects with its French error text unchanged. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ type: "invoke", cmd, args }) as Promise<T>;
}

export function getVersion(): Promise<string> {
  return post({ type: "version" }) as Promise<string>;
}

interface Channel {
  handlers: Set<EventHandler>;
  ready: Promise<unknown>;
}

const channels = new Map<string, Channel>();

function dispatch(event: string, payload: unknown): void {
  const ch = channels.get(event);
  if (!ch) return;
  // Copy first: a handler may unlisten itself or others while we iterate.
  for (const h of [...ch.handlers]) {
    try {
      h({ event, payload });
    } catch (e) {
      console.error(e);
    }
  }
}

if (typeof window !== "undefined") window.__qmDispatch = dispatch;

/**
 * Follows an event of the core. Resolves, once the shell has agreed to send
 * it, with the function that stops following it.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let ch = channels.get(event);
  if (!ch) {
    ch = { handlers: new Set(), ready: post({ type: "listen", event }) };
    channels.set(event, ch);
  }
  const h = handler as EventHandler;
  ch.handlers.add(h);
  try {
    await ch.ready;
  } catch (e) {
    remove(event, h);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    remove(event, h);
  };
}

function remove(event: string, handler: EventHandler): void {
  const ch = channels.get(event);
  if (!ch) return;
  ch.handlers.delete(handler);
  if (ch.handlers.size === 0) {
    channels.delete(event);
    post({ type: "unlisten", event }).catch(() => {});
  }
}
