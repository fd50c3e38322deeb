import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { VersionDto } from "../../backend/schemas";
import { demoBackend, renderAt } from "../../testing/render";
import { diffLines, versionDiffText } from "./versionDiff";

// A whole page over the mock waits through many mock delays; a loaded machine stretches them.
const PAGE_TEST_MS = 30_000;

const version: VersionDto = {
  id: "00000000-0000-4000-8000-000000000001",
  versionNumber: 3,
  sizeBytes: 48_211,
  createdAt: 1_700_000_000,
  changeType: "modified",
  isCurrent: true,
};

describe("version comparison", () => {
  it("writes five lines, a missing device as unknown", () => {
    const lines = versionDiffText(version).split("\n");
    expect(lines).toHaveLength(6);
    expect(lines[0]).toBe("Version 3");
    expect(lines[1]).toBe("Size: 47.1 KiB");
    expect(lines[3]).toBe("Device: unknown");
    expect(lines[4]).toBe("Change type: Modified");
    expect(lines[5]).toBe("");
  });

  it("a missing remote version: the local lines removed, the placeholder added", () => {
    const diff = diffLines(versionDiffText(version), versionDiffText(undefined));
    expect(diff.filter((l) => l.kind === "removed")).toHaveLength(5);
    expect(diff.filter((l) => l.kind === "added")).toEqual([{ kind: "added", text: "(unknown version)" }]);
    expect(diffLines(versionDiffText(undefined), versionDiffText(undefined))).toEqual([
      { kind: "same", text: "(unknown version)" },
    ]);
  });

  it("keeps the common lines in order", () => {
    expect(diffLines("a\nb\nc\nd\n", "a\nc\nx\nd\n")).toEqual([
      { kind: "same", text: "a" },
      { kind: "removed", text: "b" },
      { kind: "same", text: "c" },
      { kind: "added", text: "x" },
      { kind: "same", text: "d" },
    ]);
  });
});

describe("ConflictsPage", { timeout: PAGE_TEST_MS }, () => {
  it("compares the two versions and sends the chosen resolution", async () => {
    const mock = demoBackend();
    const resolve = vi.spyOn(mock, "conflictsResolve");
    const conflict = mock.state.conflicts[0]!;
    renderAt("/conflicts", mock);
    const row = (await screen.findByText("Budget.xlsx")).closest("li")!;
    expect(row.textContent).toContain("Changed on two devices · detected");
    expect(within(row).getByText("Needs review")).toBeTruthy();
    fireEvent.click(within(row).getByRole("button", { name: "Resolve" }));

    const dialog = screen.getByRole("dialog", { name: 'Resolve conflict: "Budget.xlsx"' });
    // Local is version 3 (This Mac), remote version 2 (Tovi's iPhone).
    await waitFor(() => expect(dialog.querySelector('[data-diff="removed"]')?.textContent).toBe("- Version 3"));
    const text = (kind: string) => [...dialog.querySelectorAll(`[data-diff="${kind}"]`)].map((l) => l.textContent);
    expect(text("added")).toContain("+ Device: Tovi's iPhone");
    expect(text("same")).toContain("  Change type: Modified");
    expect((within(dialog).getByLabelText("Keep both (recommended)") as HTMLInputElement).checked).toBe(true);

    fireEvent.click(within(dialog).getByLabelText("Keep remote version"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Resolve" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(resolve.mock.calls).toEqual([[{ conflictId: conflict.id, resolution: "kept_remote" }]]);
    await screen.findByText("No conflicts");
    mock.dispose();
  });

  it("leaves out conflicts the core reports as resolved, also in the sidebar", async () => {
    const mock = demoBackend();
    mock.dispose();
    vi.spyOn(mock, "conflictsList").mockImplementation(async () => [
      { ...mock.state.conflicts[0]!, resolvedAt: 1, resolutionType: "kept_both" },
    ]);
    renderAt("/conflicts", mock);
    await screen.findByText("No conflicts");
    expect(within(screen.getByRole("navigation", { name: "Main" })).queryByLabelText(/conflicts$/)).toBeNull();
  });
});
