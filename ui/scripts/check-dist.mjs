// The shell embeds the built page as exactly three assets under a strict
// policy: fail the build if Vite ever emits anything else or inlines a script.
import { readdirSync, readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

// Same folder as vite.config.ts writes to.
const dist = process.env.QM_PAGE_OUT
  ? pathToFileURL(process.env.QM_PAGE_OUT.replace(/\/*$/, "/"))
  : new URL("../dist/", import.meta.url);
const files = readdirSync(dist).sort();
const expected = ["app.css", "app.js", "index.html"];
const problems = [];
if (JSON.stringify(files) !== JSON.stringify(expected)) problems.push(`dist holds ${files.join(", ")}; expected ${expected.join(", ")}`);
const html = readFileSync(new URL("index.html", dist), "utf8");
for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
  if (m[2].trim() !== "") problems.push("index.html has an inline script");
  if (!/\bsrc=/.test(m[1])) problems.push("index.html has a script without src");
}
if (/<style\b/.test(html) || /\sstyle=/.test(html)) problems.push("index.html has inline style");
// The policy has no 'unsafe-eval': code built from strings would fail at run time.
const js = readFileSync(new URL("app.js", dist), "utf8");
if (/\bnew Function\s*\(|(^|[^\w.$])eval\s*\(/.test(js)) problems.push("app.js builds code from strings (eval / new Function)");
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
