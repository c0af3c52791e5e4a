import { describe, expect, it } from "vitest";
import {
  canFinishSetup,
  canSubmitPassword,
  commonPasswords,
  meterWidth,
  normalizeTypedKey,
  passwordChecks,
  passwordStrength,
  pinDigits,
  typedKeyLength,
} from "./password";

const LABELS = [
  "12 caractères minimum",
  "Une majuscule",
  "Une minuscule",
  "Un chiffre",
  "Un symbole",
  "Pas un mot de passe courant",
];

const okFlags = (text: string) => passwordChecks(text).map((c) => c.ok);

describe("passwordChecks", () => {
  it("always answers the six rules in order", () => {
    expect(passwordChecks("x").map((c) => c.label)).toEqual(LABELS);
    expect(commonPasswords).toHaveLength(24);
  });

  it.each([
    ["", [false, false, false, false, false, false]],
    ["Tr0ub4dor&3xyz", [true, true, true, true, true, true]],
    ["tr0ub4dor&3xyz", [true, false, true, true, true, true]],
    ["TR0UB4DOR&3XYZ", [true, true, false, true, true, true]],
    ["Troubador&xyzw", [true, true, true, false, true, true]],
    ["Tr0ub4dor33xyz", [true, true, true, true, false, true]],
    ["Tr0ub4dor 3xyz", [true, true, true, true, true, true]], // a space is a symbol
    ["Ab1&", [false, true, true, true, true, true]],
    // common words anywhere, in any case
    ["Xx9!ABCDEFyyzz", [true, true, true, true, true, false]],
    ["Ma-QuillMere-2026", [true, true, true, true, true, false]],
    // non-ASCII letters count as letters, not symbols; digits must be ASCII
    ["Éléphant9rosé", [true, true, true, true, false, true]],
    ["Éléphant٣rosé!", [true, true, true, false, true, true]],
  ] as const)("%j", (text, flags) => {
    expect(okFlags(text)).toEqual(flags);
  });

  it("counts code points for the length rule", () => {
    const astral = "Ab1!😀😀😀😀😀😀😀"; // 11 code points, 18 UTF-16 units
    expect(passwordChecks(astral)[0].ok).toBe(false);
    expect(passwordChecks(astral + "x")[0].ok).toBe(true);
  });
});

describe("passwordStrength", () => {
  it.each([
    ["", 0, ""],
    ["abc", 0, "Très faible"],
    // 12 characters of 4 distinct ones: counted length 8, about 53 bits
    ["Aa1!Aa1!Aa1!", 1, "Faible"],
    // 30 characters of 4 distinct ones still count 8
    ["Aa1!".repeat(7) + "Aa", 1, "Faible"],
    ["Kq7#mZ2$wLp9", 2, "Correct"], // 12 × log2(95) ≈ 79 bits
    ["Tr0ub4dor&3xyz", 3, "Fort"], // 14 × log2(95) ≈ 92 bits
    ["Kq7#mZ2$wLp9!vRt", 4, "Excellent"],
    // failing a rule caps the estimate at 50 bits
    ["thisisalongpasswordwithoutanything", 1, "Faible"],
    ["Xx9!ABCDEFyyzzQQRRSSTTUU", 1, "Faible"],
  ] as const)("%j scores %d", (text, score, label) => {
    expect(passwordStrength(text)).toEqual({ score, label });
  });

  it("counts astral characters twice in the length", () => {
    // 6 distinct emoji = 12 UTF-16 units, pool 33: log2(33) × 12 ≈ 60.5 bits, capped at 50
    expect(passwordStrength("😀😁😂😃😄😅").score).toBe(1);
    expect(meterWidth("", passwordStrength(""))).toBe(0);
    expect(meterWidth("a", passwordStrength("a"))).toBe(20);
  });
});

describe("wizard field rules", () => {
  it("keys are upper-cased without white space, hyphens kept", () => {
    expect(normalizeTypedKey("abcd efgh\t-ijkl\n")).toBe("ABCDEFGH-IJKL");
    expect(typedKeyLength("ABCD-EFGH-")).toBe(8);
  });

  it("the PIN keeps the first six digits", () => {
    expect(pinDigits("12a3b4567")).toBe("123456");
    expect(pinDigits("abc")).toBe("");
  });

  it.each([
    ["Tr0ub4dor&3xyz", "Tr0ub4dor&3xyz", false, true],
    ["Tr0ub4dor&3xyz", "tr0ub4dor&3xyz", false, false],
    ["Tr0ub4dor&3xyz", "Tr0ub4dor&3xyz", true, false],
    ["Aa1!Aa1!Aa1!", "Aa1!Aa1!Aa1!", false, true], // weak but meets every rule
    ["Xx9!ABCDEFyyzz", "Xx9!ABCDEFyyzz", false, false],
  ] as const)("Continuer for %j / %j busy=%s: %s", (pwd, confirm, busy, ok) => {
    expect(canSubmitPassword(pwd, confirm, busy)).toBe(ok);
  });

  const key31 = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-678";
  const key32 = key31 + "9";
  it.each([
    [key31, "", false, false, false],
    [key32, "", false, false, true],
    [key32, "", false, true, false],
    [key32.replace(/-/g, ""), "", false, false, true],
    [key32, "", true, false, true],
    [key32, "12345", true, false, false],
    [key32, "123456", true, false, true],
  ] as const)("Terminer for %j pin %j second=%s busy=%s: %s", (key, pin, second, busy, ok) => {
    expect(canFinishSetup(key, pin, second, busy)).toBe(ok);
  });
});
