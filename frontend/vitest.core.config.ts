import { defineConfig } from "vitest/config";

// The check of the core's replies against the interface's schemas: it starts the real core, whose
// path ctest gives in CVN_IPC_BINARY, so it runs on its own and not with the unit tests.
export default defineConfig({
  test: {
    environment: "node",
    include: ["src/**/*.core.test.ts"],
    pool: "threads",
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
