import { useCallback, useState } from "react";

/**
 * What is typed on the lock screen. It lives with the screen, not with a
 * step, so a word typed before switching to the PIN and back is still there,
 * and the recovery fields keep their text through "Retour".
 */
export function useUnlockFields() {
  const [password, setPassword] = useState("");
  const [pin, setPin] = useState("");
  const [totp, setTotp] = useState("");
  const [recoveryKey, setRecoveryKey] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");

  /** A restart empties the codes; the recovery fields stay as typed. */
  const clearCodes = useCallback(() => {
    setPassword("");
    setPin("");
    setTotp("");
  }, []);

  return {
    password,
    setPassword,
    pin,
    setPin,
    totp,
    setTotp,
    recoveryKey,
    setRecoveryKey,
    newPassword,
    setNewPassword,
    confirmation,
    setConfirmation,
    clearCodes,
  };
}

export type UnlockFields = ReturnType<typeof useUnlockFields>;
