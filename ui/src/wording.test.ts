/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";

// Every text the page shows lives in its sources. This program runs on Linux:
// names of Windows things (and of documents it does not ship) would be false.
const sources = import.meta.glob(["./**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}", "!./test/**"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const FORBIDDEN: [string, RegExp][] = [
  ["Windows", /\bWindows\b/],
  ["the Explorer", /Explorateur|Explorer\b/],
  ["DPAPI", /DPAPI/],
  ["« ce PC »", /\bce PC\b/],
  ["a document named AUDIT", /\bAUDIT\b/],
  ["a help the program does not have", /dans l'aide\b/],
  // Not installed with the program, and in English: the page says what matters itself.
  ["the README", /\bREADME\b/],
  ["an English section name", /«\s*(About the|Locked applications)/],
];

// Comments may name what the code stands in for; only code and texts count.
function withoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`])\/\/.*$/gm, "$1");
}

describe("page texts", () => {
  it("read the sources", () => {
    expect(Object.keys(sources)).toContain("./screens/UnlockScreen.tsx");
  });

  it.each(FORBIDDEN)("name no %s", (_what, pattern) => {
    const found = Object.entries(sources)
      .flatMap(([file, text]) =>
        withoutComments(text)
          .split("\n")
          .filter((line) => pattern.test(line))
          .map((line) => `${file}: ${line.trim()}`),
      );
    expect(found).toEqual([]);
  });
});
