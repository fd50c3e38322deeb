/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import { type Plugin, defineConfig } from "vite";

// The page's content security policy: scripts, styles and fonts from its own origin only, inline
// styles but no inline scripts, images from data and blob URLs, and no network but the shell's
// IPC bridge. Only in builds: the development server needs its own socket for reloading.
// `frame-ancestors 'none'` is left to the shell's response header: browsers ignore it in a meta
// element and complain.
const CONTENT_SECURITY_POLICY =
  "default-src 'self'; object-src 'none'; base-uri 'self'; " +
  "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob:; " +
  "connect-src ipc:";

function contentSecurityPolicy(): Plugin {
  return {
    name: "tamblorix-content-security-policy",
    apply: "build",
    transformIndexHtml: () => [
      {
        tag: "meta",
        attrs: { "http-equiv": "Content-Security-Policy", content: CONTENT_SECURITY_POLICY },
        injectTo: "head-prepend",
      },
    ],
  };
}

// The in-memory mock backend exists only in development, tests and the "mock" build that the
// browser tests serve. A production build without the shell's bridge shows an error screen instead
// of a fake drive, and the mock's code is dropped from it.
export default defineConfig(({ mode }) => ({
  base: "./",
  plugins: [tailwindcss(), contentSecurityPolicy()],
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
    include: ["src/**/*.test.{ts,tsx}", "eslint/**/*.test.ts"],
    setupFiles: ["src/testing/setup.ts"],
    // Whole-page tests go through several mock delays and renders; on a machine busy with
    // builds one of them can pass the default 5 s without anything being wrong.
    testTimeout: 30_000,
  },
}));
