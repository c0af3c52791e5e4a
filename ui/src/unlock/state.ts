// The lock screen's whole state and the pure reducer that moves it. The one
// rule that matters most: an answer never sends the screen back to an earlier
// step unless the core itself is back at the knowledge step.
import type { StatusReport, UnlockStep } from "../types";

export type UnlockView = "password" | "pin" | "recovery" | "hello" | "totp" | "success";
export type KnowledgeMethod = "password" | "pin" | "recovery";
export type HelloState = "waiting" | "prompting" | "cancelled";

export interface UnlockState {
  view: UnlockView;
  busy: boolean;
  notice: string | null;
  error: string | null;
  errorKey: number;
  steps: string[];
  stepIndex: number;
  method: KnowledgeMethod;
  pinRefused: boolean;
  pinAvailable: boolean;
  hello: HelloState;
  lockedUntil: number;
  legacy: boolean;
}

/** The status fields the lock screen reads; all may be missing from an older core. */
export type UnlockStatus = Partial<
  Pick<
    StatusReport,
    "unlocked" | "step" | "totpPending" | "helloPending" | "steps" | "stepIndex" | "pinAvailable" | "legacy" | "lockedUntil" | "now"
  >
>;

export type UnlockAction =
  | { type: "submit" }
  | { type: "result"; status: UnlockStatus }
  | { type: "fail"; message: string; status?: UnlockStatus }
  | { type: "pinRefused"; message: string; status?: UnlockStatus }
  | { type: "helloPrompt" }
  | { type: "helloCancel"; message: string; status?: UnlockStatus }
  | { type: "usePassword" }
  | { type: "usePin" }
  | { type: "recovery" }
  | { type: "restart"; status: UnlockStatus };

export const PIN_REFUSED_NOTICE = "Saisissez votre mot de passe.";

export const STEP_LABELS: Record<string, string> = {
  pin: "Code PIN",
  password: "Mot de passe",
  recovery: "Clé de récupération",
  hello: "Vérification du compte",
  totp: "Code d'authentification",
};

export function currentStep(s: UnlockStatus): UnlockStep {
  if (s.step === "hello" || s.step === "totp" || s.step === "knowledge") return s.step;
  if (s.totpPending) return "totp";
  if (s.helloPending) return "hello";
  return "knowledge";
}

export function viewRank(v: UnlockView): number {
  switch (v) {
    case "hello":
      return 1;
    case "totp":
      return 2;
    case "success":
      return 3;
    default:
      return 0;
  }
}

export function knowledgeView(state: UnlockState, s: UnlockStatus): UnlockView {
  if (state.method === "recovery") return "recovery";
  if (state.method === "pin" && s.pinAvailable === true && !state.pinRefused && s.legacy !== true) return "pin";
  return "password";
}

export function viewForStatus(state: UnlockState, s: UnlockStatus): UnlockView {
  if (s.unlocked === true) return "success";
  const step = currentStep(s);
  return step === "knowledge" ? knowledgeView(state, s) : step;
}

export function mergeStatus(state: UnlockState, s: UnlockStatus): UnlockState {
  return {
    ...state,
    steps: Array.isArray(s.steps) && s.steps.length > 0 ? [...s.steps] : ["knowledge"],
    stepIndex: typeof s.stepIndex === "number" ? s.stepIndex : 0,
    pinAvailable: s.pinAvailable === true,
    lockedUntil: typeof s.lockedUntil === "number" ? s.lockedUntil : 0,
    legacy: s.legacy === true,
  };
}

export function initialUnlockState(s: UnlockStatus, lastMethod: string | null | undefined): UnlockState {
  const base = mergeStatus(
    {
      view: "password",
      busy: false,
      notice: null,
      error: null,
      errorKey: 0,
      steps: ["knowledge"],
      stepIndex: 0,
      method: lastMethod === "pin" && s.pinAvailable === true && s.legacy !== true ? "pin" : "password",
      pinRefused: false,
      pinAvailable: false,
      hello: "waiting",
      lockedUntil: 0,
      legacy: false,
    },
    s,
  );
  return { ...base, view: viewForStatus(base, s) };
}

export function unlockReducer(state: UnlockState, action: UnlockAction): UnlockState {
  switch (action.type) {
    case "submit":
      if (state.busy) return state;
      return { ...state, busy: true, error: null };

    case "result": {
      const merged = mergeStatus(state, action.status);
      let view = viewForStatus(merged, action.status);
      if (viewRank(view) < viewRank(state.view) && currentStep(action.status) !== "knowledge") view = state.view;
      return {
        ...merged,
        view,
        busy: view === "success",
        error: null,
        notice: view === state.view ? state.notice : null,
        hello: view === "hello" && state.view !== "hello" ? "waiting" : state.hello,
      };
    }

    case "fail": {
      const s = action.status;
      const merged = s ? mergeStatus(state, s) : state;
      let view = state.view;
      if (s && currentStep(s) === "knowledge" && viewRank(state.view) > 0) view = viewForStatus(merged, s);
      return { ...merged, view, busy: false, error: action.message, errorKey: state.errorKey + 1 };
    }

    case "pinRefused": {
      const merged = action.status ? mergeStatus(state, action.status) : state;
      return {
        ...merged,
        view: "password",
        method: "password",
        pinRefused: true,
        busy: false,
        error: null,
        notice: action.message !== "" ? action.message : PIN_REFUSED_NOTICE,
        errorKey: state.errorKey + 1,
      };
    }

    case "helloPrompt":
      if (state.view !== "hello") return state;
      return { ...state, hello: "prompting", error: null, busy: true };

    case "helloCancel": {
      const merged = action.status ? mergeStatus(state, action.status) : state;
      return { ...merged, view: "hello", hello: "cancelled", busy: false, error: action.message };
    }

    case "usePassword":
      if (state.view !== "pin" || state.busy) return state;
      return { ...state, view: "password", method: "password", error: null, notice: null };

    case "usePin":
      if (state.view !== "password" || state.busy || !state.pinAvailable || state.pinRefused || state.legacy) return state;
      return { ...state, view: "pin", method: "pin", error: null, notice: null };

    case "recovery":
      if (state.busy || viewRank(state.view) > 0) return state;
      return { ...state, view: "recovery", method: "recovery", error: null, notice: null };

    case "restart": {
      const last = state.pinRefused || state.method === "recovery" ? "password" : state.method;
      const fresh = initialUnlockState(action.status, last);
      const next = { ...fresh, pinRefused: state.pinRefused, errorKey: state.errorKey };
      return { ...next, view: viewForStatus(next, action.status) };
    }
  }
}

/** The labels under the step dots, one per step of the vault. */
export function stepLabels(state: UnlockState): string[] {
  return state.steps.map((step) => {
    if (step === "knowledge") return STEP_LABELS[state.method];
    return Object.hasOwn(STEP_LABELS, step) ? STEP_LABELS[step] : step;
  });
}

/** Index of the current dot; the recovery view always counts as the first step. */
export function stepDotIndex(state: UnlockState): number {
  return state.view === "recovery" ? 0 : state.stepIndex;
}

/** Whole seconds left of the lock-out, measured on the core's clock. */
export function lockoutRemaining(lockedUntil: number, serverSecond: number): number {
  return Math.max(0, lockedUntil - serverSecond);
}

export function lockoutText(seconds: number): string {
  return `Trop de tentatives. Réessayez dans ${seconds} s.`;
}
