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
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
