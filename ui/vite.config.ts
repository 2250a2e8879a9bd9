/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The program embeds the build output; the lead's CMake step points
// PARVELA_UI_OUT at its own folder, a plain `npm run build` writes dist/.
const outDir = process.env.PARVELA_UI_OUT || "dist";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir,
    emptyOutDir: true,
    // The page runs under `script-src 'self'`: no inline scripts, no
    // inlined assets turned into data: URLs that a policy might refuse.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: "es2020",
    sourcemap: false,
    // The timing report is noise in the program's build log.
    rolldownOptions: { checks: { pluginTimings: false } },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
