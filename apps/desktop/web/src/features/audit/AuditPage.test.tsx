import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AuditEventDto, Severity } from "../../backend/schemas";
import { TxError } from "../../backend/TxError";
import { newId } from "../../backend/mock/state";
import { withWindowSizedBoxes } from "../../testing/layout";
import { demoBackend, renderAt } from "../../testing/render";

// A whole page over the mock waits through many mock delays; a loaded machine stretches them.
const PAGE_TEST_MS = 30_000;

withWindowSizedBoxes();

const SEVERITIES: Severity[] = ["info", "warning", "error", "critical"];
const events = (n: number): AuditEventDto[] =>
  Array.from({ length: n }, (_, i) => ({
    id: newId(),
    eventType: "file_imported",
    severity: SEVERITIES[i % 4]!,
    summary: `event ${i}`,
    createdAt: 1_700_000_000 + i,
  }));

const rows = () => [...document.querySelectorAll("[data-event-id]")] as HTMLElement[];
const verifyButton = () => screen.getByRole("button", { name: /^(Verify chain|Verifying…)$/ }) as HTMLButtonElement;
const refusal = new TxError({
  code: "internal",
  message: "The audit log could not be read.",
  detail: "",
  severity: "error",
  retryable: true,
  recommendedAction: "",
  correlationId: "",
});

describe("AuditPage", { timeout: PAGE_TEST_MS }, () => {
  it("asks for the newest 200 and puts only the visible rows in the page, each in its tone", async () => {
    const mock = demoBackend((m) => (m.state.audit = events(250)));
    const list = vi.spyOn(mock, "auditList");
    renderAt("/audit", mock);
    const table = await screen.findByRole("table", { name: "Audit log" });
    await waitFor(() => expect(rows().length).toBeGreaterThan(0));
    expect(list.mock.calls).toEqual([[{ limit: 200 }]]);
    expect(table.getAttribute("aria-rowcount")).toBe("201");
    // A 600 px box holds 12 rows of 52 px; with 10 of overscan far fewer than 200 are made.
    expect(rows().length).toBeLessThan(30);
    const [first, second, third, fourth] = rows() as [HTMLElement, HTMLElement, HTMLElement, HTMLElement];
    expect(first.textContent).toContain("event 0");
    const tone = (row: HTMLElement, severity: string) => within(row).getByText(severity).getAttribute("data-tone");
    expect([tone(first, "Info"), tone(second, "Warning"), tone(third, "Error"), tone(fourth, "Critical")]).toEqual([
      "info",
      "warning",
      "critical",
      "critical",
    ]);
    mock.dispose();
  });

  it("shows each verification until the next; a failed one keeps the last", async () => {
    const mock = demoBackend();
    const verify = vi.spyOn(mock, "auditVerify");
    renderAt("/audit", mock);
    await screen.findByRole("table", { name: "Audit log" });
    expect(screen.queryByRole("status")).toBeNull();

    fireEvent.click(verifyButton());
    await waitFor(() => expect(verifyButton().textContent).toBe("Verifying…"));
    expect(verifyButton().disabled).toBe(true);
    const box = await screen.findByRole("status");
    expect(box.textContent).toMatch(/^Audit chain verified — \d+ events, no gaps\.$/);
    expect(box.getAttribute("data-valid")).toBe("true");
    // The verdict comes with the answer; the button shows the end of the call a moment later.
    await waitFor(() => expect(verifyButton().disabled).toBe(false));

    verify.mockResolvedValueOnce({ valid: false, checkedEntries: 4, message: "Chain broken at entry 4." });
    fireEvent.click(verifyButton());
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Chain broken at entry 4."));
    expect(screen.getByRole("status").getAttribute("data-valid")).toBe("false");

    verify.mockRejectedValueOnce(refusal);
    fireEvent.click(verifyButton());
    // The failure is a notice of its own; the verdict it leaves is the last one.
    await screen.findByText("Could not verify the audit log");
    expect(verify).toHaveBeenCalledTimes(3);
    expect(screen.getByRole("status").textContent).toBe("Chain broken at entry 4.");
    await waitFor(() => expect(verifyButton().disabled).toBe(false));
    mock.dispose();
  });

  it.each([
    ["no events", (m: ReturnType<typeof demoBackend>) => void (m.state.audit = []), "No audit events yet"],
    // A list that could not be read says so: an empty log would claim nothing happened.
    [
      "a failed list",
      (m: ReturnType<typeof demoBackend>) => void vi.spyOn(m, "auditList").mockRejectedValue(refusal),
      "The audit log could not be read.",
    ],
  ])("%s shows its state", async (_, change, shown) => {
    const mock = demoBackend(change);
    renderAt("/audit", mock);
    await screen.findByText(shown, {}, { timeout: 10_000 });
    expect(screen.queryByRole("table", { name: "Audit log" })).toBeNull();
    mock.dispose();
  });
});
