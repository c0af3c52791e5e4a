// A stand-in for the shell: tests script command answers and fire events.
import { vi } from "vitest";
import type { EventHandler } from "../bridge";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Answer a command with a value, or a function of its args; throw/reject to fail. */
  on(cmd: string, answer: Answer): void;
  /** Make a command fail with the given error value. */
  fail(cmd: string, error: unknown): void;
  /** Leave a command pending; resolve it later through the returned controls. */
  hold(cmd: string): { resolve(v: unknown): void; reject(e: unknown): void };
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

export function makeFakeBridge(): FakeBridge & {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, h: EventHandler) => Promise<() => void>;
  getVersion: () => Promise<string>;
} {
  const answers = new Map<string, (args: Record<string, unknown>) => Promise<unknown>>();
  const handlers = new Map<string, Set<EventHandler>>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  return {
    calls,
    on(cmd, answer) {
      answers.set(cmd, async (args) => (typeof answer === "function" ? (answer as (a: typeof args) => unknown)(args) : answer));
    },
    fail(cmd, error) {
      answers.set(cmd, () => Promise.reject(error));
    },
    hold(cmd) {
      let res!: (v: unknown) => void;
      let rej!: (e: unknown) => void;
      answers.set(
        cmd,
        () =>
          new Promise((a, b) => {
            res = a;
            rej = b;
          }),
      );
      return { resolve: (v) => res(v), reject: (e) => rej(e) };
    },
    emit(event, payload = null) {
      for (const h of [...(handlers.get(event) ?? [])]) h({ event, payload });
    },
    listenerCount(event) {
      return handlers.get(event)?.size ?? 0;
    },
    invoke: vi.fn((cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const a = answers.get(cmd);
      return a ? a(args) : Promise.reject(new Error(`commande inconnue : ${cmd}`));
    }),
    listen: vi.fn(async (event: string, h: EventHandler) => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(h);
      return () => {
        set!.delete(h);
      };
    }),
    getVersion: vi.fn(async () => "0.8.0"),
  };
}
