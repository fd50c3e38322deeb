import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import { featureBoundaries } from "./eslint/feature-boundaries.js";

export default defineConfig(
  { ignores: ["dist/", "dist-mock/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks, local: { rules: { "feature-boundaries": featureBoundaries } } },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "local/feature-boundaries": "error",
    },
  },
  {
    files: ["scripts/**/*.mjs", "eslint/**/*.js", "*.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
  {
    // Browser scenarios run in Node but hand functions to the page, which run there.
    files: ["e2e/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // Unused names are an error, except a leading underscore that marks one kept on purpose
    // (a parameter an interface requires, a rest sibling that drops a key).
    rules: {
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
);
