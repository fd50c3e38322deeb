import { shellBridge } from "./bridge";

let dialogModule: Promise<typeof import("./dialogModule")> | undefined;
const loadDialogs = () => (dialogModule ??= import("./dialogModule"));

const textOrNothing = (value: unknown): string | undefined =>
  typeof value === "string" && value !== "" ? value : undefined;

/** Splits a typed answer at commas, trimming each part and dropping empty ones. */
export function splitPaths(answer: string | null): string[] {
  if (answer === null) return [];
  return answer
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

export async function pickImportFiles(): Promise<string[]> {
  const bridge = shellBridge();
  if (!bridge) return splitPaths(window.prompt("Enter file path(s) to import, comma-separated:"));
  const { openDialog } = await loadDialogs();
  const picked = await openDialog(bridge, { multiple: true, directory: false });
  if (Array.isArray(picked)) return picked.filter((p): p is string => typeof p === "string");
  const one = textOrNothing(picked);
  return one ? [one] : [];
}

/** Where to save, and whether the user agreed to replace the file already there. */
export interface SaveTarget {
  path: string;
  /** True only when the native dialog asked whether to replace an existing file and the user
   *  said yes: the one answer that lets a caller write over a file. */
  replace: boolean;
}

/** The save dialog's answer as a target: {path, replace}, or nothing when cancelled or empty. A
 *  bare path (a shell that does not say whether it asked) replaces nothing. */
function saveTargetOf(answer: unknown): SaveTarget | undefined {
  if (typeof answer === "string") return answer === "" ? undefined : { path: answer, replace: false };
  if (typeof answer !== "object" || answer === null) return undefined;
  const { path, replace } = answer as Record<string, unknown>;
  const chosen = textOrNothing(path);
  return chosen === undefined ? undefined : { path: chosen, replace: replace === true };
}

/** Asks where to save, suggesting `defaultName`. `canReplace` false is for a caller that never
 *  writes over a file: the dialog then does not offer to replace one. A typed answer outside the
 *  shell never replaces anything: nobody was asked. */
export async function pickSaveTarget(defaultName: string, canReplace = true): Promise<SaveTarget | undefined> {
  const bridge = shellBridge();
  if (!bridge) {
    const path = textOrNothing(window.prompt("Enter destination path:", defaultName));
    return path === undefined ? undefined : { path, replace: false };
  }
  const { saveDialog } = await loadDialogs();
  return saveTargetOf(await saveDialog(bridge, { defaultPath: defaultName, ...(canReplace ? {} : { replace: false }) }));
}

export async function pickOneFile(): Promise<string | undefined> {
  const bridge = shellBridge();
  if (!bridge) return textOrNothing(window.prompt("Enter file path:"));
  const { openDialog } = await loadDialogs();
  const picked = await openDialog(bridge, { multiple: false, directory: false });
  return textOrNothing(Array.isArray(picked) ? picked[0] : picked);
}
