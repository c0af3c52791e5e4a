/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The shell serves the built page from its own scheme under a strict
// content-security policy: one page, one script, one style sheet, fixed names,
// nothing inline. The C++ build sets QM_PAGE_OUT to a folder of its own.
declare const process: { env: Record<string, string | undefined> };
const outDir = process.env.QM_PAGE_OUT || "dist";

export default defineConfig({
  base: "./",
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: "",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    target: "safari16",
    rolldownOptions: {
      // framer-motion marks its modules "use client"; meaningless in one bundle.
      onLog(level, log, handler) {
        if (log.code === "MODULE_LEVEL_DIRECTIVE") return;
        handler(level, log);
      },
      output: {
        codeSplitting: false,
        entryFileNames: "app.js",
        chunkFileNames: "app-[name].js",
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith(".css")) ? "app.css" : "[name][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test-setup.ts"],
    css: false,
    restoreMocks: true,
    // CI machines may be small and busy: screen tests are slow there, not wrong.
    testTimeout: 30_000,
  },
});
