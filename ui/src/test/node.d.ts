// The page is built without Node's types. The one test that runs a tool of
// the C++ build names the little of Node it uses.
declare module "node:child_process" {
  export function execFileSync(file: string, args: readonly string[], options: { encoding: "utf8" }): string;
}
