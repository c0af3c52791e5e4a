/// <reference types="vite/client" />
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { commandNames } from "./api";
import { errorText } from "./lib/text";

// qm-commands is made by the C++ build (scripts/run-tests.sh builds before it
// runs these tests); QM_BUILD_DIR names another build folder, relative to the
// repository or absolute.
// Through a variable: Vite rewrites `new URL(text, import.meta.url)` into an address of its own.
const here = import.meta.url;
const repository = decodeURIComponent(new URL("../../", here).pathname);
const buildDir: string = import.meta.env.QM_BUILD_DIR || "build/test";
const tool = `${buildDir.startsWith("/") ? buildDir : repository + buildDir}/tests/tools/qm-commands`;

function dispatcherTable(): string[] {
  try {
    return execFileSync(tool, [], { encoding: "utf8" }).split("\n").filter(Boolean);
  } catch (e) {
    throw new Error(`${tool} did not run (${errorText(e)}): build the program first, or set QM_BUILD_DIR.`);
  }
}

describe("the page's commands", () => {
  it("are all in the dispatcher's table", () => {
    const table = dispatcherTable();
    expect(table).toContain("status");
    expect(commandNames.filter((name) => !table.includes(name))).toEqual([]);
  });

  it("each have one function", () => {
    expect(commandNames.filter((name, i) => commandNames.indexOf(name) !== i)).toEqual([]);
  });
});
