import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { MockBackend } from "../backend/mock/MockBackend";
import { TxError } from "../backend/TxError";
import { demoBackend, renderAt, route } from "../testing/render";

const lockedDemo = () => demoBackend((m) => (m.state.unlocked = false));

describe("RouteGuard redirects", () => {
  it.each<[string, string, () => MockBackend, string, string, ("heading" | "navigation")?]>([
    ["no drive, root", "/", () => new MockBackend({ fresh: true }), "/first-run", "Welcome to Tamblorix Drive"],
    ["no drive, settings", "/settings", () => new MockBackend({ fresh: true }), "/first-run", "Welcome to Tamblorix Drive"],
    ["locked, settings", "/settings", lockedDemo, "/lock", "Tamblorix Drive is locked"],
    ["unlocked, unknown path", "/nowhere/at/all", () => demoBackend(), "/", "Breadcrumb", "navigation"],
    ["unlocked, lock screen stays", "/lock", () => demoBackend(), "/lock", "Tamblorix Drive is locked"],
    ["drive exists, wizard stays", "/first-run", () => demoBackend(), "/first-run", "Welcome to Tamblorix Drive"],
  ])("%s", async (_name, from, backend, to, name, role = "heading") => {
    const before = window.history.length;
    renderAt(from, backend());
    expect(await screen.findByRole(role, { name })).toBeTruthy();
    expect(route()).toBe(to);
    // Redirects replace the history entry, so going back cannot return to the guarded page.
    expect(window.history.length).toBe(before + 1);
  });

  it("shows Loading… until the status arrives", async () => {
    renderAt("/", demoBackend());
    expect(screen.getByRole("status").textContent).toBe("Loading…");
    await screen.findByRole("navigation", { name: "Main" });
  });
});

describe("RouteGuard when the status fails", () => {
  it("shows the failure with a retry action, and recovers", async () => {
    const mock = demoBackend();
    const report = { code: "internal", message: "core is gone", detail: "", severity: "error" as const, retryable: true, recommendedAction: "", correlationId: "" };
    const real = mock.driveStatus.bind(mock);
    let failing = true;
    vi.spyOn(mock, "driveStatus").mockImplementation(() =>
      failing ? Promise.reject(new TxError(report)) : real(),
    );
    renderAt("/", mock);
    const alert = await screen.findByRole("alert", {}, { timeout: 3000 });
    expect(alert.textContent).toContain("core is gone");
    failing = false;
    fireEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    await screen.findByRole("navigation", { name: "Main" });
  });
});

describe("the frame", () => {
  it("shows the transfer count, the sync state and the primary provider", async () => {
    const mock = demoBackend((m) => {
      m.state.transfers[2]!.status = "running"; // 1 queued + 2 running
      m.state.syncGlobalState = "offline";
    });
    renderAt("/", mock);
    const nav = await screen.findByRole("navigation", { name: "Main" });
    expect((await within(nav).findByLabelText("3 transfers")).textContent).toBe("3");
    expect((await within(nav).findByLabelText("1 conflicts")).textContent).toBe("1");
    // The drive's own name heads the navigation.
    expect((await within(nav).findByText("Drive:")).parentElement!.textContent).toBe("Drive: Tovi's Drive");
    const status = screen.getByRole("contentinfo", { name: "Status" });
    await waitFor(() => expect(within(status).getByText("Offline").closest("[data-tone]")!.getAttribute("data-tone")).toBe("warning"));
    // The provider comes from a listing of its own, which may arrive after the sync state.
    expect(await within(status).findByText("Local Folder")).toBeTruthy();
    mock.dispose();
  });

  it("shows the integrity failures the core counted, leading to the audit, and the sync's warnings", async () => {
    const mock = demoBackend((m) => m.dispose()); // no pushed status replaces the one below
    const real = mock.syncStatus.bind(mock);
    vi.spyOn(mock, "syncStatus").mockImplementation(async () => ({
      ...(await real()),
      integrityFailures: 2,
      warnings: ["create_only_not_atomic", "some_later_warning"],
    }));
    renderAt("/", mock);
    const status = await screen.findByRole("contentinfo", { name: "Status" });
    const badge = await within(status).findByRole("link", { name: "2 refused as tampered, see the audit log" });
    expect(badge.textContent).toBe("2 refused as tampered");
    expect(badge.querySelector("[data-tone]")!.getAttribute("data-tone")).toBe("critical");
    expect(within(status).getByText("Create-only writes not atomic").closest("[data-tone]")!.getAttribute("data-tone")).toBe("warning");
    // A warning this window does not know is shown by its code.
    expect(within(status).getByText("some later warning")).toBeTruthy();
    fireEvent.click(badge);
    await screen.findByRole("heading", { name: "Audit" });
    mock.dispose();
  });

  it("shows no integrity badge and no warning when there are none", async () => {
    const mock = demoBackend((m) => m.dispose());
    const real = mock.syncStatus.bind(mock);
    vi.spyOn(mock, "syncStatus").mockImplementation(async () => ({ ...(await real()), integrityFailures: 0, warnings: [] }));
    renderAt("/", mock);
    const status = await screen.findByRole("contentinfo", { name: "Status" });
    await waitFor(() => expect(within(status).getByText("Local Folder")).toBeTruthy());
    expect(within(status).queryByRole("link")).toBeNull();
    expect(status.querySelector('[data-tone="warning"], [data-tone="critical"]')).toBeNull();
    mock.dispose();
  });

  it("shows no pill without active transfers", async () => {
    const mock = demoBackend((m) => (m.state.transfers = []));
    renderAt("/", mock);
    const nav = await screen.findByRole("navigation", { name: "Main" });
    await waitFor(() => expect(within(nav).getByLabelText("1 conflicts")).toBeTruthy());
    expect(within(nav).queryByLabelText(/transfers$/)).toBeNull();
  });

  it("Lock now leads to the lock screen", async () => {
    const mock = demoBackend();
    renderAt("/transfers", mock);
    fireEvent.click(await screen.findByRole("button", { name: "Lock now" }));
    await screen.findByRole("heading", { name: "Tamblorix Drive is locked" });
    expect(route()).toBe("/lock");
    mock.dispose();
  });

  it("the core's lock event leads to the lock screen", async () => {
    const mock = demoBackend();
    renderAt("/settings", mock);
    await screen.findByRole("heading", { name: "Settings" });
    // An auto-lock of the core arrives only as the event.
    act(() => {
      mock.state.unlocked = false;
      mock.emitter.lock.emit({ unlocked: false });
    });
    await screen.findByRole("heading", { name: "Tamblorix Drive is locked" });
    mock.dispose();
  });
});
