import type { ListedNodeDto } from "../../backend/schemas";
import type { SortDir, SortKey } from "../../state/stores";

/** Only "folder" is a folder; placeholders, shared mounts and conflict copies sort as files. */
export const isFolder = (node: ListedNodeDto) => node.nodeType === "folder";

const compareBy: Record<SortKey, (a: ListedNodeDto, b: ListedNodeDto) => number> = {
  name: (a, b) => a.name.localeCompare(b.name),
  updatedAt: (a, b) => a.updatedAt - b.updatedAt,
  sizeBytes: (a, b) => (a.sizeBytes ?? 0) - (b.sizeBytes ?? 0),
};

/** Folders before files, then by the key ascending; equal keys keep the listing's order (the
 *  sort is stable). Descending reverses the whole list, so files then come before folders. */
export function sortNodes(nodes: readonly ListedNodeDto[], sortBy: SortKey, sortDir: SortDir): ListedNodeDto[] {
  const byKey = compareBy[sortBy];
  const sorted = [...nodes].sort(
    (a, b) => Number(isFolder(b)) - Number(isFolder(a)) || byKey(a, b),
  );
  return sortDir === "desc" ? sorted.reverse() : sorted;
}
