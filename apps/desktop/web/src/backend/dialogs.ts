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

export async function pickSaveTarget(defaultName: string): Promise<string | undefined> {
  const bridge = shellBridge();
  if (!bridge) return textOrNothing(window.prompt("Enter destination path:", defaultName));
  const { saveDialog } = await loadDialogs();
  return textOrNothing(await saveDialog(bridge, { defaultPath: defaultName }));
}

export async function pickOneFile(): Promise<string | undefined> {
  const bridge = shellBridge();
  if (!bridge) return textOrNothing(window.prompt("Enter file path:"));
  const { openDialog } = await loadDialogs();
  const picked = await openDialog(bridge, { multiple: false, directory: false });
  return textOrNothing(Array.isArray(picked) ? picked[0] : picked);
}
