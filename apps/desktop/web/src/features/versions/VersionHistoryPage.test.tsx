import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { VersionDto } from "../../backend/schemas";
import { TxError } from "../../backend/TxError";
import type { MockBackend } from "../../backend/mock/MockBackend";
import { newId } from "../../backend/mock/state";
import { useToastStore } from "../../state/stores";
import { demoBackend, renderAt } from "../../testing/render";
import { OLDER_EXPORT_HINT } from "./VersionHistoryPage";

// A whole page over the mock waits through many mock delays; a loaded machine stretches them.
const PAGE_TEST_MS = 30_000;

const version = (versionNumber: number, isCurrent: boolean, deviceName?: string): VersionDto => ({
  id: newId(),
  versionNumber,
  sizeBytes: 48_211,
  createdAt: 1_700_000_000 + versionNumber,
  ...(deviceName !== undefined ? { deviceName } : {}),
  changeType: versionNumber === 1 ? "created" : "modified",
  isCurrent,
});

/** The demo drive's spreadsheet with versions 1, 2 and 3, 3 current, listed in an order other
 *  than the page's. */
function threeVersions() {
  const versions = [version(2, false, "Tovi's iPhone"), version(3, true, "This Mac"), version(1, false)];
  let nodeId = "";
  const mock = demoBackend((m) => {
    nodeId = [...m.state.nodes.values()].find((n) => n.name === "Budget.xlsx")!.id;
    m.state.versions.set(nodeId, versions);
  });
  return { mock, nodeId, v1: versions[2]! };
}

const main = () => screen.getByRole("main");
const rowNames = () => within(main()).queryAllByRole("listitem").map((li) => li.getAttribute("aria-label"));
const row = (name: string) => within(main()).getByRole("listitem", { name });
const buttons = (name: string) => within(row(name)).getAllByRole("button") as HTMLButtonElement[];
const toasts = () => [...document.querySelectorAll('ol[aria-live="polite"] > li')].map((li) => li.textContent);
const failure = new TxError({
  code: "internal",
  message: "It failed.",
  detail: "",
  severity: "error",
  retryable: true,
  recommendedAction: "",
  correlationId: "",
});

async function open(mock: MockBackend, nodeId: string = newId()) {
  renderAt(`/node/${nodeId}/versions`, mock);
  await screen.findByRole("heading", { name: "Version history" });
}

describe("VersionHistoryPage", { timeout: PAGE_TEST_MS }, () => {
  // The notices outlive a test by their 5 s.
  beforeEach(() => useToastStore.setState({ toasts: [] }));

  it("lists the highest version first, with Restore on the older ones only", async () => {
    const { mock, nodeId } = threeVersions();
    await open(mock, nodeId);
    await waitFor(() => expect(rowNames()).toEqual(["v3", "v2", "v1"]));
    expect(buttons("v3").map((b) => b.textContent)).toEqual(["Export"]);
    expect(buttons("v2").map((b) => b.textContent)).toEqual(["Export", "Restore"]);
    expect(buttons("v1").map((b) => b.textContent)).toEqual(["Export", "Restore"]);
    expect(within(row("v3")).getByText("Modified").getAttribute("data-tone")).toBe("success");
    expect(within(row("v3")).getByText("Current").getAttribute("data-tone")).toBe("info");
    expect(within(row("v2")).getByText("Modified").getAttribute("data-tone")).toBe("neutral");
    expect(within(row("v2")).queryByText("Current")).toBeNull();
    expect(row("v3").textContent).toContain("47.1 KiB · ");
    expect(row("v3").textContent).toContain(" · This Mac");
    expect(row("v1").textContent).toContain(" · unknown device");
    mock.dispose();
  });

  it("Restore asks first, and a confirmed one becomes the new current version", async () => {
    const { mock, nodeId, v1 } = threeVersions();
    const restore = vi.spyOn(mock, "versionsRestore");
    await open(mock, nodeId);
    await waitFor(() => expect(rowNames()).toEqual(["v3", "v2", "v1"]));

    fireEvent.click(within(row("v1")).getByRole("button", { name: "Restore" }));
    let dialog = screen.getByRole("dialog", { name: "Restore version 1?" });
    expect(dialog.textContent).toContain("This creates a new current version from the selected one — nothing is deleted.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(within(row("v1")).getByRole("button", { name: "Restore" }));
    dialog = screen.getByRole("dialog", { name: "Restore version 1?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Restore" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(rowNames()).toEqual(["v4", "v3", "v2", "v1"]));
    expect(restore.mock.calls).toEqual([[{ versionId: v1.id }]]);
    expect(within(row("v4")).getByText("Current")).toBeTruthy();
    expect(buttons("v3").map((b) => b.textContent)).toEqual(["Export", "Restore"]);
    expect(toasts()).toEqual([]);
    mock.dispose();
  });

  it("Export writes the current version, never over a file; older rows cannot export", async () => {
    const { mock, nodeId } = threeVersions();
    const exported = vi.spyOn(mock, "nodesExport");
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce(null).mockReturnValueOnce("/tmp/budget-v3.xlsx");
    await open(mock, nodeId);
    await waitFor(() => expect(rowNames()).toEqual(["v3", "v2", "v1"]));
    const [older] = buttons("v2");
    expect(older!.disabled).toBe(true);
    expect(older!.title).toBe(OLDER_EXPORT_HINT);

    fireEvent.click(within(row("v3")).getByRole("button", { name: "Export" }));
    await waitFor(() => expect(prompt).toHaveBeenCalledWith("Enter destination path:", "version-3"));
    fireEvent.click(within(row("v3")).getByRole("button", { name: "Export" }));
    await waitFor(() => expect(toasts()).toEqual(["Exported version 3"]));
    expect(exported.mock.calls).toEqual([[{ nodeId, destPath: "/tmp/budget-v3.xlsx", overwrite: false }]]);
    mock.dispose();
  });

  it("a failed export or restore, whose dialogs have closed, is a notice each", async () => {
    const { mock, nodeId } = threeVersions();
    const exported = vi.spyOn(mock, "nodesExport").mockRejectedValueOnce(failure);
    const restore = vi.spyOn(mock, "versionsRestore").mockRejectedValueOnce(failure);
    vi.spyOn(window, "prompt").mockReturnValueOnce("/tmp/exists.xlsx");
    await open(mock, nodeId);
    await waitFor(() => expect(rowNames()).toEqual(["v3", "v2", "v1"]));
    fireEvent.click(within(row("v3")).getByRole("button", { name: "Export" }));
    fireEvent.click(within(row("v2")).getByRole("button", { name: "Restore" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(exported).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(restore).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(toasts()).toHaveLength(2));
    expect(toasts().sort()).toEqual(["Could not export version-3It failed.", "Could not restore the versionIt failed."]);
    expect(rowNames()).toEqual(["v3", "v2", "v1"]);
    await waitFor(() => expect(buttons("v3")[0]!.disabled).toBe(false));
    mock.dispose();
  });

  it.each([
    ["a file without versions", (_: MockBackend) => {}, "No versions"],
    // A list that could not be read says so: an empty one would claim the file has no history.
    ["a failed list", (m: MockBackend) => void vi.spyOn(m, "versionsList").mockRejectedValue(failure), "The versions could not be listed."],
  ])("%s shows its state", async (_, change, shown) => {
    const mock = demoBackend(change);
    await open(mock);
    await screen.findByText(shown);
    expect(rowNames()).toEqual([]);
    mock.dispose();
  });
});
