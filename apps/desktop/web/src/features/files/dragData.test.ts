import { describe, expect, it } from "vitest";
import { NODE_IDS_TYPE, acceptsDrag, draggedIds, dropMove, parseDraggedIds } from "./dragData";

const A = "6f1c2a3e-1b2c-4d5e-8f90-123456789abc";
const B = "0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d";
const FOLDER = "c0ffee00-1111-4222-8333-444455556666";
const folder = { id: FOLDER, nodeType: "folder" };
const file = { id: B, nodeType: "file" };

describe("drag data", () => {
  it.each<[string, string | null | undefined, string[] | undefined]>([
    ["ids of our own drag", JSON.stringify([A, B]), [A, B]],
    ["upper-case ids, lowered and deduplicated", JSON.stringify([A.toUpperCase(), A]), [A]],
    ["no data", undefined, undefined],
    ["an empty text", "", undefined],
    ["text that is not JSON", "file:///etc/passwd", undefined],
    ["an empty array", "[]", undefined],
    ["an object", JSON.stringify({ ids: [A] }), undefined],
    ["a bare id", JSON.stringify(A), undefined],
    ["an array with a number", JSON.stringify([A, 7]), undefined],
    ["an array with a non-UUID text", JSON.stringify([A, "../x"]), undefined],
    ["an id without hyphens", JSON.stringify([A.replaceAll("-", "")]), undefined],
    ["nested arrays", JSON.stringify([[A]]), undefined],
  ])("parses %s", (_name, raw, expected) => {
    expect(parseDraggedIds(raw)).toEqual(expected);
  });

  it.each<[string, { id: string; nodeType: string }, string | undefined, object | undefined]>([
    ["a drop on a folder moves the ids there", folder, JSON.stringify([A, B]), { nodeIds: [A, B], newParentId: FOLDER }],
    ["a set holding the folder itself does nothing", folder, JSON.stringify([A, FOLDER]), undefined],
    ["the folder's id in upper case is still itself", folder, JSON.stringify([FOLDER.toUpperCase()]), undefined],
    ["a drop on a file does nothing", file, JSON.stringify([A]), undefined],
    ["foreign data does nothing", folder, '{"x":1}', undefined],
    ["missing data does nothing", folder, undefined, undefined],
  ])("%s", (_name, target, raw, expected) => {
    expect(dropMove(target, raw)).toEqual(expected);
  });

  it.each<[string, { nodeType: string }, string[], boolean]>([
    ["a folder row with node ids", folder, ["text/plain", NODE_IDS_TYPE], true],
    ["a folder row with files from outside", folder, ["Files"], false],
    ["a file row", file, [NODE_IDS_TYPE], false],
    ["a shared mount", { nodeType: "shared_mount" }, [NODE_IDS_TYPE], false],
  ])("drag over %s: accepted %s", (_name, target, types, accepted) => {
    expect(acceptsDrag(target, types)).toBe(accepted);
  });

  it.each<[string, string[], string[]]>([
    ["a selected row carries the whole selection", [A, B, FOLDER], [A, B, FOLDER]],
    ["an unselected row carries itself alone", [B, FOLDER], [A]],
  ])("%s", (_name, selection, carried) => {
    expect(draggedIds(A, new Set(selection))).toEqual(carried);
  });
});
