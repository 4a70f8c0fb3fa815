// ESLint for the Node programs beside the interface: the end-to-end tests (tests/e2e) and the
// benchmarks' drivers (bench/*.mjs). Run from the checkout's root with this file as --config, so
// its patterns read from there; it lives here for the interface's installed packages.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";

// Node's own globals these programs use; a browser's exist only inside the scripts they send.
const nodeGlobals = Object.fromEntries(
  ["Buffer", "console", "fetch", "performance", "process", "setTimeout"].map((name) => [name, "readonly"]),
);

export default defineConfig({
  files: ["tests/e2e/**/*.mjs", "bench/**/*.mjs"],
  extends: [js.configs.recommended],
  languageOptions: { ecmaVersion: "latest", sourceType: "module", globals: nodeGlobals },
  rules: {
    "no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" }],
  },
});
