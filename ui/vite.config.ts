import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";

// The build's output folder is given by the CMake build (--outDir); the page
// is served from the app's own scheme, so every path is absolute from "/".
export default defineConfig({
  plugins: [solid()],
  base: "/",
  build: {
    target: "safari16",
    // One module script and one stylesheet; small images stay files.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Components need a document; everything else runs without one.
    environment: "node",
    environmentMatchGlobs: [["src/**/*.test.tsx", "jsdom"]],
    setupFiles: ["./src/test-setup.ts"],
  },
});
