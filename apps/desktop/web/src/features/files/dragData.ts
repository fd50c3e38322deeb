import { uuid } from "../../backend/schemas";

/** The drag data type that carries node ids between rows of the browser. */
export const NODE_IDS_TYPE = "application/x-tx-node-ids";

/** The ids a drag of `rowId` carries: the whole selection when the row is part of it. */
export function draggedIds(rowId: string, selected: ReadonlySet<string>): string[] {
  return selected.has(rowId) ? [...selected] : [rowId];
}

/** Reads dropped drag data. The data may come from another page or program that happens to use
 *  our type, so only a non-empty JSON array of UUID texts counts; anything else is no data. */
export function parseDraggedIds(raw: string | null | undefined): string[] | undefined {
  if (!raw) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return undefined;
  }
  if (!Array.isArray(value) || value.length === 0) return undefined;
  if (!value.every((v) => uuid.safeParse(v).success)) return undefined;
  return [...new Set((value as string[]).map((v) => v.toLowerCase()))];
}

/** Whether a row takes a drag over it: folders only, and only drags that carry node ids. */
export function acceptsDrag(target: { nodeType: string }, types: readonly string[]): boolean {
  return target.nodeType === "folder" && types.includes(NODE_IDS_TYPE);
}

/** The move a drop asks for, or nothing: the target must be a folder, the data valid, and the
 *  dragged set must not hold the folder itself. */
export function dropMove(
  target: { id: string; nodeType: string },
  raw: string | null | undefined,
): { nodeIds: string[]; newParentId: string } | undefined {
  if (target.nodeType !== "folder") return undefined;
  const ids = parseDraggedIds(raw);
  if (!ids || ids.includes(target.id.toLowerCase())) return undefined;
  return { nodeIds: ids, newParentId: target.id };
}
