import { useRef, useState, type ReactNode } from "react";
import { MotionConfig } from "motion/react";
import { PRODUCT_INITIAL } from "../lib/brand";
import { motionLevel } from "../lib/motion";
import type { StatusReport } from "../types";
import { DisguiseCover } from "../unlock/DisguiseCover";
import { HelloStep } from "../unlock/HelloStep";
import { ErrorLine, LockCard, LockHead, PanelSlot } from "../unlock/LockFrame";
import { MotionFactorContext, motionFactor } from "../unlock/MotionFactor";
import { StepDots, SuccessBurst } from "../unlock/parts";
import { PasswordStep } from "../unlock/PasswordStep";
import { PinStep } from "../unlock/PinStep";
import { RecoveryStep } from "../unlock/RecoveryStep";
import { stepDotIndex, stepLabels, type UnlockView } from "../unlock/state";
import { TotpStep } from "../unlock/TotpStep";
import { useAppearance } from "../unlock/useAppearance";
import { useHelloPrompt } from "../unlock/useHelloPrompt";
import { useSuccessHandOver } from "../unlock/useSuccessHandOver";
import { useUnlockFields } from "../unlock/useUnlockFields";
import { useUnlockMachine } from "../unlock/useUnlockMachine";

export interface UnlockScreenProps {
  status: StatusReport;
  onDone: () => void;
}

const TITLES: Record<UnlockView, string | null> = {
  password: "Déverrouiller Quillmere",
  pin: "Déverrouiller Quillmere",
  hello: "Vérification du compte",
  totp: "Double authentification",
  recovery: "Récupération",
  success: null,
};

export function UnlockScreen({ status, onDone }: UnlockScreenProps) {
  const [level] = useState(motionLevel);
  const factor = motionFactor(level);
  const m = useUnlockMachine(status);
  const { state, dispatch } = m;
  const fields = useUnlockFields();
  const disguise = useAppearance();
  const hello = useHelloPrompt(m);
  const layer = useRef<HTMLDivElement>(null);
  const success = state.view === "success";
  useSuccessHandOver(success, level, layer, onDone);

  const restart = () => m.restartUnlock(fields.clearCodes);
  const forgotFromHello = async () => {
    await m.restartUnlock(fields.clearCodes);
    dispatch({ type: "recovery" });
  };

  const preset = disguise.preset;
  const title = (state.view === "password" || state.view === "pin") && preset ? preset.title : TITLES[state.view];

  // The key of the shown panel: a change of key animates from one to the next.
  let panelKey: string = state.view;
  let panel: ReactNode;
  switch (state.view) {
    case "hello":
      if (state.hello !== "cancelled") panelKey = `hello-${state.hello}`;
      panel = (
        <HelloStep
          m={m}
          available={hello.available}
          attention={hello.attention}
          onRestart={restart}
          onForgot={() => void forgotFromHello()}
        />
      );
      break;
    case "pin":
      panel = <PinStep m={m} fields={fields} />;
      break;
    case "password":
      panel = <PasswordStep m={m} fields={fields} />;
      break;
    case "totp":
      panel = <TotpStep m={m} fields={fields} onRestart={restart} />;
      break;
    case "recovery":
      panel = <RecoveryStep m={m} fields={fields} onRestart={restart} />;
      break;
    case "success":
      panel = <SuccessBurst />;
      break;
  }

  const inner = disguise.covered ? (
    <DisguiseCover preset={disguise.presetId} onReveal={disguise.reveal} />
  ) : (
    <>
      {success ? null : <LockHead letter={preset ? preset.letter : PRODUCT_INITIAL} title={title} />}
      {success ? null : (
        <div className="steps-slot">
          <StepDots labels={stepLabels(state)} index={stepDotIndex(state)} />
        </div>
      )}
      <div className="lock-body">
        <PanelSlot factor={factor} panelKey={panelKey}>
          {panel}
        </PanelSlot>
      </div>
      {success ? null : <ErrorLine seconds={m.remaining} error={state.error} errorKey={state.errorKey} />}
    </>
  );

  return (
    <MotionFactorContext.Provider value={factor}>
      <MotionConfig reducedMotion={level === "full" ? "never" : "always"}>
        <div className="lockscreen" data-view={state.view} ref={layer}>
          <LockCard factor={factor} success={success}>
            {inner}
          </LockCard>
        </div>
      </MotionConfig>
    </MotionFactorContext.Provider>
  );
}
