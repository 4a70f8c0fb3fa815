import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { configDefaults, defineConfig } from "vitest/config";

import { resetWithoutPseudoElementsPlugin } from "./vite-plugins/resetWithoutPseudoElements.ts";

// The desktop shell embeds the build output and serves it from the root of its own origin.
export default defineConfig({
  plugins: [react(), tailwindcss(), resetWithoutPseudoElementsPlugin()],
  base: "/",
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "vite-plugins/**/*.test.ts"],
    // Those start the real core: vitest.core.config.ts runs them.
    exclude: [...configDefaults.exclude, "src/**/*.core.test.ts"],
    setupFiles: ["src/test/setup.ts"],
    // Threads, not forked processes: a worker must answer within Vitest's fixed minute, and new
    // processes start slowly on a machine busy starting many others.
    pool: "threads",
    // The suite runs beside the rest of the tests on a loaded machine: a test ends on its own
    // failed wait long before these limits.
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
