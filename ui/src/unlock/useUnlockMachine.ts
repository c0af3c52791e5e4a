// The request discipline around the lock screen's reducer: one command at a
// time, the status re-read after every failure, and a clock set from the
// core's `now` so the lock-out countdown never depends on the page's clock.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import * as api from "../api";
import { errorText } from "../lib/text";
import type { StatusReport } from "../types";
import {
  currentStep,
  initialUnlockState,
  lockoutRemaining,
  unlockReducer,
  type UnlockAction,
  type UnlockState,
  type UnlockStatus,
} from "./state";

export const LAST_METHOD_KEY = "qm-last-method";
export const HELLO_DISMISSED = "Vérification du compte annulée.";

export function readLastMethod(): string | null {
  try {
    return localStorage.getItem(LAST_METHOD_KEY);
  } catch {
    return null;
  }
}

export function storeLastMethod(value: "pwd" | "pin"): void {
  try {
    localStorage.setItem(LAST_METHOD_KEY, value);
  } catch {
    /* ignored */
  }
}

export type FailureMapping = (message: string, status: UnlockStatus | undefined) => UnlockAction;

export const asFail: FailureMapping = (message, status) => ({ type: "fail", message, status });

function offsetFrom(now: unknown): number | null {
  return typeof now === "number" && Number.isFinite(now) ? now * 1000 - Date.now() : null;
}

export function useUnlockMachine(initial: StatusReport) {
  const [state, rawDispatch] = useReducer(unlockReducer, undefined, () =>
    initialUnlockState(initial, readLastMethod()),
  );
  // The guards read this mirror so two events in one turn cannot both start a request.
  const mirror = useRef<UnlockState>(state);
  mirror.current = state;
  const inFlight = useRef(false);
  const mounted = useRef(true);
  const offset = useRef(offsetFrom(initial.now) ?? 0);
  const [serverSecond, setServerSecond] = useState(() =>
    typeof initial.now === "number" ? initial.now : Math.floor(Date.now() / 1000),
  );

  useEffect(() => {
    mounted.current = true;
    const tick = () => setServerSecond(Math.floor((Date.now() + offset.current) / 1000));
    const t = setInterval(tick, 500);
    return () => {
      mounted.current = false;
      clearInterval(t);
    };
  }, []);

  const dispatch = useCallback((a: UnlockAction) => {
    mirror.current = unlockReducer(mirror.current, a);
    rawDispatch(a);
  }, []);

  // Also moves the displayed second at once, so a lock-out that a failure
  // just started counts from the core's figure rather than a stale tick.
  const setClock = useCallback((now: unknown) => {
    const o = offsetFrom(now);
    if (o === null) return;
    offset.current = o;
    if (mounted.current) setServerSecond(now as number);
  }, []);

  const rereadStatus = useCallback(async (): Promise<StatusReport | undefined> => {
    try {
      const s = await api.status();
      setClock(s?.now);
      return s;
    } catch {
      return undefined;
    }
  }, [setClock]);

  const remaining = lockoutRemaining(state.lockedUntil, serverSecond);
  const remainingRef = useRef(remaining);
  remainingRef.current = remaining;

  /** True when a new request may start now (nothing in flight, not busy). */
  const canSend = useCallback(() => !inFlight.current && !mirror.current.busy, []);
  const lockedOut = useCallback(() => remainingRef.current > 0, []);

  const runUnlockRequest = useCallback(
    async (request: () => Promise<StatusReport>, mapFailure: FailureMapping = asFail): Promise<boolean> => {
      if (!canSend()) return false;
      inFlight.current = true;
      dispatch({ type: "submit" });
      try {
        const answer = await request();
        setClock(answer?.now);
        if (mounted.current) dispatch({ type: "result", status: answer });
        return true;
      } catch (e) {
        const message = errorText(e);
        const status = await rereadStatus();
        if (mounted.current) dispatch(mapFailure(message, status));
        return false;
      } finally {
        inFlight.current = false;
      }
    },
    [canSend, dispatch, rereadStatus, setClock],
  );

  const startHelloPrompt = useCallback(async () => {
    const s = mirror.current;
    if (inFlight.current || s.view !== "hello" || s.hello === "prompting") return;
    inFlight.current = true;
    dispatch({ type: "helloPrompt" });
    try {
      const answer = await api.unlockHello();
      setClock(answer?.now);
      if (!mounted.current) return;
      if (answer.unlocked || currentStep(answer) !== "hello") dispatch({ type: "result", status: answer });
      else dispatch({ type: "helloCancel", message: HELLO_DISMISSED, status: answer });
    } catch (e) {
      const message = errorText(e);
      const status = await rereadStatus();
      if (mounted.current) dispatch({ type: "helloCancel", message, status });
    } finally {
      inFlight.current = false;
    }
  }, [dispatch, rereadStatus, setClock]);

  /** Abandons the pending steps; holds neither the in-flight flag nor busy. */
  const restartUnlock = useCallback(
    async (onAnswer?: () => void): Promise<void> => {
      if (inFlight.current) return;
      try {
        const answer = await api.cancelTotp();
        if (!mounted.current) return;
        onAnswer?.();
        dispatch({ type: "restart", status: answer });
      } catch {
        /* a failed restart changes nothing and shows nothing */
      }
    },
    [dispatch],
  );

  return {
    state,
    mirror,
    dispatch,
    remaining,
    lockedOut,
    canSend,
    runUnlockRequest,
    startHelloPrompt,
    restartUnlock,
    rereadStatus,
    mounted,
  };
}

export type UnlockMachine = ReturnType<typeof useUnlockMachine>;
