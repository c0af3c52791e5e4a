// One-time flags kept in the web view's storage. Storage may be unavailable
// (private mode, quota): every access is guarded and fails closed.

const FIRST_PROTECT = "qm-first-protect";
const VAULT_CREATED = "qm-vault-created";

/** True only on the very first call ever in this web view's local storage. */
export function firstProtectOnce(): boolean {
  try {
    if (localStorage.getItem(FIRST_PROTECT) === "1") return false;
    localStorage.setItem(FIRST_PROTECT, "1");
    return true;
  } catch {
    return false;
  }
}

export function markVaultCreated(): void {
  try {
    sessionStorage.setItem(VAULT_CREATED, "1");
  } catch {
    /* ignored */
  }
}

/** True once after markVaultCreated, in the same web view session. */
export function takeVaultCreated(): boolean {
  try {
    if (sessionStorage.getItem(VAULT_CREATED) !== "1") return false;
    sessionStorage.removeItem(VAULT_CREATED);
    return true;
  } catch {
    return false;
  }
}
