import { describe, expect, it } from "vitest";
import { formatDate, formatSize } from "./format";

const NNBSP = "\u202f";

describe("formatSize", () => {
  it.each([
    [0, "0 o"],
    [1, "1 o"],
    [1023, `1${NNBSP}023 o`],
    [1024, "1 Ko"],
    [1536, "1,5 Ko"],
    // rounding half away from zero to one decimal, trailing zero dropped
    [1024 + 1024 * 0.25, "1,3 Ko"],
    [1024 * 9.96, "10 Ko"],
    // the unit is chosen before rounding
    [1048575, `1${NNBSP}024 Ko`],
    [1048576, "1 Mo"],
    [1024 ** 3 * 2.5, "2,5 Go"],
    [1024 ** 4, "1 To"],
    [1024 ** 5, `1${NNBSP}024 To`],
    [1024 ** 6 * 3, `3${NNBSP}145${NNBSP}728 To`],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("formatDate", () => {
  it.each([
    [new Date(2026, 11, 12, 14, 5), "12/12/2026 14:05"],
    [new Date(2027, 0, 3, 0, 0), "03/01/2027 00:00"],
    [new Date(2026, 6, 9, 23, 59, 59), "09/07/2026 23:59"],
  ])("shows %s in local time as %s", (date, text) => {
    expect(formatDate(Math.floor(date.getTime() / 1000))).toBe(text);
  });
});
