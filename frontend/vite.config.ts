import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The desktop shell embeds the build output and serves it from the root of its own origin.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
