/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The in-memory mock backend exists only in development, tests and the "mock" build that the
// browser tests serve. A production build without the shell's bridge shows an error screen instead
// of a fake drive, and the mock's code is dropped from it.
export default defineConfig(({ mode }) => ({
  base: "./",
  plugins: [tailwindcss()],
  define: {
    __MOCK_BACKEND__: JSON.stringify(mode !== "production"),
  },
  esbuild: { jsx: "automatic" },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1" },
  build: {
    outDir: mode === "mock" ? "dist-mock" : "dist",
    target: "es2022",
    sourcemap: false,
    rollupOptions: {
      // The query library marks its modules for server components; a single-page bundle has none.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
  },
}));
