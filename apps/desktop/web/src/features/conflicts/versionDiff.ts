import { CHANGE_TYPE_LABELS } from "../../kit/labels";
import type { VersionDto } from "../../backend/schemas";
import { formatBytes, formatDate } from "../../kit/format";

/** The metadata of a version as lines, each ended by a line break; the content is never read. */
export function versionDiffText(version: VersionDto | undefined): string {
  if (!version) return "(unknown version)\n";
  return (
    `Version ${version.versionNumber}\n` +
    `Size: ${formatBytes(version.sizeBytes)}\n` +
    `Modified: ${formatDate(version.createdAt)}\n` +
    `Device: ${version.deviceName ?? "unknown"}\n` +
    `Change type: ${CHANGE_TYPE_LABELS[version.changeType]}\n`
  );
}

export interface DiffLine {
  kind: "removed" | "added" | "same";
  text: string;
}

const lines = (text: string) => (text === "" ? [] : text.replace(/\n$/, "").split("\n"));

/** A line diff by longest common subsequence: lines only in `from` are removed, lines only in
 *  `to` added. The texts here are a few lines, so the quadratic table is no concern. */
export function diffLines(from: string, to: string): DiffLine[] {
  const a = lines(from);
  const b = lines(to);
  // common[i][j]: length of the longest common subsequence of a[i..] and b[j..].
  const common = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      common[i]![j] = a[i] === b[j] ? common[i + 1]![j + 1]! + 1 : Math.max(common[i + 1]![j]!, common[i]![j + 1]!);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      out.push({ kind: "same", text: a[i++]! });
      j++;
    } else if (j >= b.length || (i < a.length && common[i + 1]![j]! >= common[i]![j + 1]!)) {
      out.push({ kind: "removed", text: a[i++]! });
    } else {
      out.push({ kind: "added", text: b[j++]! });
    }
  }
  return out;
}
