export interface PasswordCheck {
  ok: boolean;
  label: string;
}

export interface PasswordStrength {
  score: 0 | 1 | 2 | 3 | 4;
  label: string;
}

export const commonPasswords: readonly string[] = [
  "password", "motdepasse", "azerty", "qwerty", "123456", "654321", "abcdef", "admin",
  "bonjour", "soleil", "iloveyou", "jetaime", "welcome", "letmein", "football", "dragon",
  "monkey", "master", "princess", "sunshine", "quillmere", "000000", "111111", "123123",
];

/** The six master-password rules, in the order the core reports them. */
export function passwordChecks(text: string): PasswordCheck[] {
  const lower = text.toLowerCase();
  return [
    { label: "12 caractères minimum", ok: [...text].length >= 12 },
    { label: "Une majuscule", ok: /\p{Lu}/u.test(text) },
    { label: "Une minuscule", ok: /\p{Ll}/u.test(text) },
    { label: "Un chiffre", ok: /[0-9]/.test(text) },
    { label: "Un symbole", ok: /[^\p{L}\p{N}]/u.test(text) },
    {
      label: "Pas un mot de passe courant",
      ok: text.length > 0 && !commonPasswords.some((word) => lower.includes(word)),
    },
  ];
}

export function passwordAccepted(text: string): boolean {
  return passwordChecks(text).every((check) => check.ok);
}

const STRENGTH_LABELS = ["Très faible", "Faible", "Correct", "Fort", "Excellent"] as const;

export function passwordStrength(text: string): PasswordStrength {
  if (text.length === 0) return { score: 0, label: "" };
  let pool = 0;
  if (/[a-z]/.test(text)) pool += 26;
  if (/[A-Z]/.test(text)) pool += 26;
  if (/[0-9]/.test(text)) pool += 10;
  if (/[^A-Za-z0-9]/.test(text)) pool += 33;
  // Repetition adds little: count at most two characters per distinct code point.
  const counted = Math.min(text.length, 2 * new Set(text).size);
  let bits = Math.log2(Math.max(pool, 2)) * counted;
  if (!passwordAccepted(text) && bits > 50) bits = 50;
  const score = bits < 40 ? 0 : bits < 60 ? 1 : bits < 80 ? 2 : bits < 100 ? 3 : 4;
  return { score, label: STRENGTH_LABELS[score] };
}

/** Width of the strength bar in per cent. */
export function meterWidth(text: string, strength: PasswordStrength): number {
  return text.length === 0 ? 0 : (strength.score + 1) * 20;
}

export function meterColor(score: number): string {
  if (score <= 1) return "var(--danger)";
  if (score === 2) return "#e0a23b";
  return "var(--success)";
}

/** The recovery-key field as typed: upper case, no white space, hyphens kept. */
export function normalizeTypedKey(text: string): string {
  return text.toUpperCase().replace(/\s+/gu, "");
}

export function typedKeyLength(text: string): number {
  return text.replace(/[\s-]+/gu, "").length;
}

/** The PIN field keeps the first six digits of what is typed. */
export function pinDigits(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, 6);
}

export function canSubmitPassword(password: string, confirmation: string, busy: boolean): boolean {
  return !busy && passwordAccepted(password) && confirmation === password;
}

export function canFinishSetup(typedKey: string, pin: string, second: boolean, busy: boolean): boolean {
  if (busy || typedKeyLength(typedKey) < 32) return false;
  return !second || pin.length === 0 || /^[0-9]{6}$/.test(pin);
}
