import { ESLint } from "eslint";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const root = join(import.meta.dirname, "..");
const eslint = new ESLint({ cwd: root });

/** The rules the project's configuration breaks in `code`, as if it were the file at `path`. */
async function broken(path: string, code: string): Promise<(string | null)[]> {
  const [result] = await eslint.lintText(code, { filePath: join(root, path) });
  return result!.messages.map((m) => m.ruleId);
}

const BOUNDARY = "local/feature-boundaries";

describe("the lint configuration", () => {
  it.each([
    ["a feature importing another", "src/features/versions/Probe.tsx", 'import "../files/flows";', [BOUNDARY]],
    ["the long way round", "src/features/versions/Probe.tsx", 'import "../../features/files/flows";', [BOUNDARY]],
    ["from a feature's subfolder", "src/features/versions/parts/Probe.tsx", 'import "../../files/flows";', [BOUNDARY]],
    ["a re-export", "src/features/versions/Probe.tsx", 'export * from "../files/flows";', [BOUNDARY]],
    ["a lazy import", "src/features/versions/Probe.tsx", 'void import("../files/flows");', [BOUNDARY]],
    ["the kit importing a feature", "src/kit/Probe.tsx", 'import "../features/files/flows";', [BOUNDARY]],
    ["the backend importing a feature", "src/backend/Probe.ts", 'import "../features/files/flows";', [BOUNDARY]],
    ["the state importing a feature", "src/state/Probe.ts", 'import "../features/files/flows";', [BOUNDARY]],
    ["a feature importing itself", "src/features/files/Probe.tsx", 'import "./flows";', []],
    [
      "a feature importing the shared layers",
      "src/features/files/Probe.tsx",
      'import "../../kit/format"; import "../../backend/schemas"; import "../../state/queries";',
      [],
    ],
    ["the app wiring features", "src/app/Probe.tsx", 'import "../features/files/flows"; import "../features/sharing/ShareDialog";', []],
    [
      "a hook called conditionally",
      "src/kit/Probe.tsx",
      'import { useState } from "react";\nexport function P({ on }: { on: boolean }) { if (on) useState(0); return null; }',
      ["react-hooks/rules-of-hooks"],
    ],
    [
      "an effect missing what it reads",
      "src/kit/Probe.tsx",
      'import { useEffect } from "react";\nexport function P({ n }: { n: number }) { useEffect(() => { console.log(n); }, []); return null; }',
      ["react-hooks/exhaustive-deps"],
    ],
    ["an explicit any", "src/kit/Probe.ts", "export const x = 1 as any;", ["@typescript-eslint/no-explicit-any"]],
  ])("%s", async (_what, path, code, rules) => {
    expect(await broken(path, code)).toEqual(rules);
  });
});
