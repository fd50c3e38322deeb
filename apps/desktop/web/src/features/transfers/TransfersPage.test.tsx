import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { TransferDto } from "../../backend/schemas";
import { demoBackend, renderAt } from "../../testing/render";
import { useCompletedTransfers } from "../../state/stores";
import { TRANSFER_GROUPS, completedSince, groupTransfers, partLabel, recommendedAction } from "./transferView";

// A whole page over the mock waits through many mock delays; a loaded machine stretches them.
const PAGE_TEST_MS = 30_000;

const section = (title: string) => screen.queryByRole("region", { name: title });
const cardOf = (id: string) => document.querySelector(`[data-transfer-id="${id}"]`) as HTMLElement;
const groupOf = (id: string) => cardOf(id)?.closest("section[aria-label]")?.getAttribute("aria-label");

// The words of the demo's failed transfer's code (provider_authentication_failed).
const ADVICE =
  "The storage provider rejected the credentials. Remove the provider and add it again with the right credentials.";

describe("transfer groups", () => {
  it.each<[TransferDto["status"], string]>([
    ["running", "Active"],
    ["queued", "Active"],
    ["waiting_for_network", "Waiting"],
    ["waiting_for_unlock", "Waiting"],
    ["waiting_for_provider", "Waiting"],
    ["paused", "Waiting"],
    ["failed", "Failed"],
    ["complete", "Complete"],
    ["cancelled", "Complete"],
  ])("%s is shown under %s", (status, title) => {
    const t = { id: "x", direction: "upload", status, priority: 0, bytesTotal: 1, bytesCompleted: 0, retryCount: 0, createdAt: 0 } as const;
    expect(groupTransfers([t]).map((g) => g.title)).toEqual([title]);
    expect(TRANSFER_GROUPS.filter((g) => g.statuses.includes(status))).toHaveLength(1);
  });

  it.each([
    ["storage_full", "The disk is full. Free disk space and try again."],
    ["internal", "Something went wrong inside the app. Try again; if it keeps happening, the log has the details under the reference shown."],
    ["no_such_code", "Try again."],
    ["constructor", "Try again."],
  ])("the action for %s", (code, text) => expect(recommendedAction(code)).toBe(text));
});

const upload = (id: string, more: Partial<TransferDto> = {}): TransferDto => ({
  id,
  direction: "upload",
  status: "queued",
  priority: 0,
  bytesTotal: 10,
  bytesCompleted: 0,
  retryCount: 0,
  createdAt: 0,
  ...more,
});

describe("what a card says of its transfer", () => {
  it.each<[Partial<TransferDto>, string | undefined]>([
    [{ part: "chunk", chunkIndex: 0, chunkCount: 1 }, "chunk 1 of 1"],
    [{ part: "chunk", chunkIndex: 4, chunkCount: 5 }, "chunk 5 of 5"],
    [{ part: "manifest" }, "manifest"],
    [{ part: "chunk" }, undefined], // the core could not count the chunks
    [{}, undefined],
  ])("part of %o", (more, label) => expect(partLabel(upload("x", more))).toBe(label));

  it("the Complete group holds the list's closed transfers, then those completed since the screen opened", () => {
    const cancelled = upload("c", { status: "cancelled" });
    const running = upload("r", { status: "running" });
    const recorded = [
      { transfer: upload("old", { status: "complete" }), at: 5 },
      { transfer: upload("r", { status: "complete" }), at: 20 }, // back in the list meanwhile
      { transfer: upload("a", { status: "complete" }), at: 30 },
      { transfer: upload("b", { status: "complete" }), at: 40 },
    ];
    expect(completedSince([cancelled, running], recorded, 10).map((t) => t.id)).toEqual(["c", "b", "a"]);
    expect(groupTransfers([running], []).map((g) => g.title)).toEqual(["Active"]);
  });
});

describe("TransfersPage", { timeout: PAGE_TEST_MS }, () => {
  it("names each card's file and part, and keeps a completed upload after the list drops it", async () => {
    useCompletedTransfers.setState({ completed: [] });
    const named = upload("3f1c0a2b-5d4e-4f6a-8b7c-9d0e1f2a3b4c", {
      status: "running",
      bytesTotal: 4_194_344,
      bytesCompleted: 1_000_000,
      nodeId: "5c1e1a52-3d4b-4e6f-8a9b-0c1d2e3f4a5b",
      fileName: "report.pdf",
      part: "chunk",
      chunkIndex: 1,
      chunkCount: 3,
    });
    const mock = demoBackend((m) => (m.state.transfers = [named]));
    mock.dispose();
    renderAt("/transfers", mock);
    await waitFor(() => expect(groupOf(named.id)).toBe("Active"));
    expect(cardOf(named.id).textContent).toContain("Uploading report.pdf · chunk 2 of 3");

    // Like the core, the list holds open transfers only: once complete, only the event tells.
    mock.state.transfers = [];
    act(() => mock.emitter.transfer.emit({ ...named, status: "complete", bytesCompleted: named.bytesTotal }));
    await waitFor(() => expect(groupOf(named.id)).toBe("Complete"));
    await waitFor(() => expect(mock.state.transfers).toEqual([]));
    await new Promise((r) => setTimeout(r, 2500)); // a poll of the list has come and gone
    expect(groupOf(named.id)).toBe("Complete");
    expect(cardOf(named.id).textContent).toContain("report.pdf");
  });

  it("moves a card between groups on progress events alone", async () => {
    const mock = demoBackend();
    mock.dispose(); // only the events below change anything
    const running = mock.state.transfers.find((t) => t.status === "running")!;
    renderAt("/transfers", mock);
    await waitFor(() => expect(groupOf(running.id)).toBe("Active"));
    // From now on the list poll never answers, so what changes comes from the events.
    vi.spyOn(mock, "transfersList").mockImplementation(() => new Promise(() => {}));

    act(() => mock.emitter.transfer.emit({ ...running, bytesCompleted: 6_000_000 }));
    await waitFor(() => expect(cardOf(running.id).textContent).toContain("5.72 MiB / 11.4 MiB"));
    expect(within(cardOf(running.id)).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");

    act(() => mock.emitter.transfer.emit({ ...running, status: "paused" }));
    await waitFor(() => expect(groupOf(running.id)).toBe("Waiting"));
    expect(within(cardOf(running.id)).getByRole("button", { name: "Resume" })).toBeTruthy();

    act(() => mock.emitter.transfer.emit({ ...running, status: "complete", bytesCompleted: 12_000_000 }));
    await waitFor(() => expect(groupOf(running.id)).toBe("Complete"));
    const done = cardOf(running.id);
    expect(within(done).getByText("Complete").getAttribute("data-tone")).toBe("success");
    expect(within(done).queryAllByRole("button")).toEqual([]);
  });

  it("shows each card's actions, retries and advice", async () => {
    const mock = demoBackend();
    mock.dispose();
    const [queued, running, paused, failed, waiting] = mock.state.transfers as TransferDto[] as [TransferDto, TransferDto, TransferDto, TransferDto, TransferDto];
    renderAt("/transfers", mock);
    await waitFor(() => expect(cardOf(failed.id)).toBeTruthy());
    const buttons = (t: TransferDto) => within(cardOf(t.id)).queryAllByRole("button").map((b) => b.textContent);
    expect(buttons(queued)).toEqual(["Cancel"]);
    expect(buttons(running)).toEqual(["Pause", "Cancel"]);
    expect(buttons(paused)).toEqual(["Resume", "Cancel"]);
    expect(buttons(failed)).toEqual(["Retry", "Cancel"]);
    expect(buttons(waiting)).toEqual(["Cancel"]);
    expect(cardOf(waiting.id).textContent).toContain("0 B / 683.6 KiB · 1 retries");
    expect(within(cardOf(failed.id)).getByText(ADVICE)).toBeTruthy();
    expect(within(cardOf(failed.id)).getByText("Failed").getAttribute("data-tone")).toBe("critical");
    expect(section("Active")?.querySelector("h2")?.textContent).toBe("Active");
  });

  it("Retry requeues a failed transfer with a fresh attempt count", async () => {
    const mock = demoBackend();
    mock.dispose();
    const failed = mock.state.transfers.find((t) => t.status === "failed")!;
    const resume = vi.spyOn(mock, "transfersResume");
    renderAt("/transfers", mock);
    await waitFor(() => expect(groupOf(failed.id)).toBe("Failed"));
    fireEvent.click(within(cardOf(failed.id)).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(groupOf(failed.id)).toBe("Active"));
    expect(resume.mock.calls).toEqual([[{ id: failed.id }]]);
    const card = cardOf(failed.id);
    expect(within(card).getByText("Queued")).toBeTruthy();
    expect(card.textContent).not.toContain("retries");
    expect(within(card).queryByText(ADVICE)).toBeNull();
  });

  it("says so when there are no transfers", async () => {
    renderAt("/transfers", demoBackend((m) => (m.state.transfers = [])));
    await screen.findByText("No transfers");
    expect(screen.getByText("Uploads and downloads will appear here.")).toBeTruthy();
  });
});
