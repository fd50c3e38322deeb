import { describe, expect, it } from "vitest";
import type { NodeDto } from "../../backend/schemas";
import type { SortDir, SortKey } from "../../state/stores";
import { sortNodes } from "./sortNodes";

let next = 0;
function node(name: string, nodeType: NodeDto["nodeType"], updatedAt: number, sizeBytes?: number): NodeDto {
  next++;
  return {
    id: `00000000-0000-4000-8000-${String(next).padStart(12, "0")}`,
    nodeType,
    name,
    ...(sizeBytes !== undefined ? { sizeBytes } : {}),
    updatedAt,
    createdAt: 0,
    favourite: false,
    pinnedOffline: false,
    syncState: "synced",
  };
}

// A listing in the backend's order; "b.txt" and "a2.txt" tie on size and time on purpose.
const listing = [
  node("zeta", "folder", 5),
  node("Alpha", "folder", 9),
  node("b.txt", "file", 3, 10),
  node("a2.txt", "conflict_copy", 3, 10),
  node("a10.txt", "file", 7),
  node("mount", "shared_mount", 1, 0),
  node("ältere", "file", 2, 500),
];

describe("sortNodes", () => {
  it.each<[SortKey, SortDir, string[]]>([
    ["name", "asc", ["Alpha", "zeta", "a10.txt", "a2.txt", "ältere", "b.txt", "mount"]],
    ["name", "desc", ["mount", "b.txt", "ältere", "a2.txt", "a10.txt", "zeta", "Alpha"]],
    ["updatedAt", "asc", ["zeta", "Alpha", "mount", "ältere", "b.txt", "a2.txt", "a10.txt"]],
    // A missing size counts as 0 and ties keep the listing's order, then the whole list flips.
    ["sizeBytes", "asc", ["zeta", "Alpha", "a10.txt", "mount", "b.txt", "a2.txt", "ältere"]],
    ["sizeBytes", "desc", ["ältere", "a2.txt", "b.txt", "mount", "a10.txt", "Alpha", "zeta"]],
  ])("by %s %s", (sortBy, sortDir, names) => {
    expect(sortNodes(listing, sortBy, sortDir).map((n) => n.name)).toEqual(names);
  });

  it("returns a new list and leaves the listing as it was", () => {
    const before = listing.map((n) => n.name);
    const sorted = sortNodes(listing, "name", "desc");
    expect(sorted).not.toBe(listing);
    expect(listing.map((n) => n.name)).toEqual(before);
  });
});
