// Keeps the features of the interface apart. A feature (src/features/<name>/) may import its own
// files and the shared layers (src/kit/, src/backend/, src/state/), never another feature: what
// two features both need moves into a shared layer. Only src/app/, which wires the screens into
// routes, imports features; no shared layer does.
import { dirname, relative, resolve, sep } from "node:path";

/** The area of a path below src/: "features/<name>", "kit", "app" …, or undefined outside src/. */
function areaOf(srcRoot, path) {
  const parts = relative(srcRoot, path).split(sep);
  if (parts[0] === ".." || parts.length < 2) return undefined;
  return parts[0] === "features" ? `features/${parts[1]}` : parts[0];
}

/** @type {import("eslint").Rule.RuleModule} */
export const featureBoundaries = {
  meta: {
    type: "problem",
    docs: { description: "keep features from importing each other, and shared layers from importing features" },
    schema: [],
    messages: {
      crossFeature:
        "{{from}} may not import {{to}}: move what both need into src/kit/, src/backend/ or src/state/",
      sharedImportsFeature: "src/{{from}}/ is shared and may not import {{to}}",
    },
  },
  create(context) {
    const file = context.filename;
    const srcRoot = resolve(context.cwd, "src");
    const from = areaOf(srcRoot, file);
    if (from === undefined || from === "app") return {};

    const check = (source) => {
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      if (!source.value.startsWith(".")) return;
      const to = areaOf(srcRoot, resolve(dirname(file), source.value));
      if (to === undefined || to === from || !to.startsWith("features/")) return;
      context.report({
        node: source,
        messageId: from.startsWith("features/") ? "crossFeature" : "sharedImportsFeature",
        data: { from: from.startsWith("features/") ? `src/${from}/` : from, to: `src/${to}/` },
      });
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};
