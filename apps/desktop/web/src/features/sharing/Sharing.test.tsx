import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBackend } from "../../backend/mock/MockBackend";
import { newId, nowSeconds } from "../../backend/mock/state";
import { reportFor } from "../../backend/messages";
import { TxError } from "../../backend/TxError";
import type { ShareDto } from "../../backend/schemas";
import { useSelectionStore, useToastStore, useViewPrefsStore } from "../../state/stores";
import { withWindowSizedBoxes } from "../../testing/layout";
import { demoBackend, renderAt } from "../../testing/render";

withWindowSizedBoxes();

// A whole page over the mock waits through many mock delays; a loaded machine stretches them.
const PAGE_TEST_MS = 30_000;

let mock: MockBackend;
beforeEach(() => {
  useSelectionStore.getState().clear();
  useToastStore.setState({ toasts: [] });
  useViewPrefsStore.setState({ viewMode: "list", sortBy: "name", sortDir: "asc" });
  mock = demoBackend();
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.dispose();
});

const button = (root: HTMLElement, name: string) =>
  [...root.querySelectorAll("button")].find((b) => b.textContent === name) as HTMLButtonElement;
const field = (dialog: HTMLElement, label: string) =>
  within(dialog).getByLabelText(label) as HTMLTextAreaElement | HTMLInputElement | HTMLSelectElement;

async function openShareFromToolbar(name: string) {
  renderAt("/", mock);
  const table = await screen.findByRole("grid", { name: "Files and folders" });
  fireEvent.click((await within(table).findByText(name, { exact: true })).closest("[role=row]")!);
  fireEvent.click(screen.getByRole("button", { name: "Share" }));
  return screen.getByRole("dialog", { name: `Share "${name}"` });
}

describe("ShareDialog", { timeout: PAGE_TEST_MS }, () => {
  it("refuses a short key, sends the trimmed key without empty options, and reopens empty but for the permission", async () => {
    const create = vi.spyOn(mock, "shareCreate");
    let dialog = await openShareFromToolbar("Welcome.txt");
    expect((field(dialog, "Permission") as HTMLSelectElement).value).toBe("view_only");
    expect([...(field(dialog, "Permission") as HTMLSelectElement).options].map((o) => o.text)).toEqual([
      "View only",
      "View and download",
      "Edit",
      "Upload only",
      "Manager (full control)",
    ]);

    fireEvent.change(field(dialog, "Recipient public key"), { target: { value: "  123456789012345 \n" } });
    fireEvent.click(button(dialog, "Create invitation"));
    expect(within(dialog).getByRole("alert").textContent).toBe("Enter a valid recipient public key.");
    expect(create).not.toHaveBeenCalled();

    fireEvent.change(field(dialog, "Recipient public key"), { target: { value: "  1234567890123456 \n" } });
    fireEvent.change(field(dialog, "Permission"), { target: { value: "edit" } });
    fireEvent.change(field(dialog, "Message (optional)"), { target: { value: "   " } });
    fireEvent.click(button(dialog, "Create invitation"));
    expect(within(dialog).queryByRole("alert")).toBeNull();
    const invitation = (await within(dialog).findByLabelText("Invitation")) as HTMLTextAreaElement;
    expect(create).toHaveBeenCalledWith({ nodeId: expect.any(String), recipientPublicKey: "1234567890123456", permission: "edit" });
    expect(invitation.value).toBe((await create.mock.results[0]!.value).invitationJson);
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).toEqual(["Copy to clipboard", "Done", ""]);

    fireEvent.click(button(dialog, "Done"));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Share" }));
    dialog = screen.getByRole("dialog", { name: 'Share "Welcome.txt"' });
    expect(field(dialog, "Recipient public key").value).toBe("");
    expect((field(dialog, "Permission") as HTMLSelectElement).value).toBe("edit");
    expect(within(dialog).queryByRole("alert")).toBeNull();
    expect(within(dialog).queryByLabelText("Invitation")).toBeNull();
  });

  it("sends the expiry as whole local seconds and the trimmed message; a refusal keeps the form", async () => {
    const create = vi.spyOn(mock, "shareCreate").mockRejectedValueOnce(new Error("no primary provider"));
    const dialog = await openShareFromToolbar("Welcome.txt");
    fireEvent.change(field(dialog, "Recipient public key"), { target: { value: "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" } });
    fireEvent.change(field(dialog, "Expires (optional)"), { target: { value: "2031-03-04T05:06" } });
    fireEvent.change(field(dialog, "Message (optional)"), { target: { value: "  see you \n" } });
    fireEvent.click(button(dialog, "Create invitation"));
    // The refusal says why, in the dialog, which keeps what was typed.
    expect((await within(dialog).findByRole("alert")).textContent).toBe("no primary provider");
    expect(create).toHaveBeenLastCalledWith(
      expect.objectContaining({ expiresAt: Math.floor(new Date(2031, 2, 4, 5, 6).getTime() / 1000), message: "see you" }),
    );
    await waitFor(() => expect(button(dialog, "Create invitation").disabled).toBe(false));
    expect(field(dialog, "Message (optional)").value).toBe("  see you \n");
  });
});

const share = (nodeName: string, status: ShareDto["status"], expiresAt?: number): ShareDto => ({
  id: newId(),
  nodeId: newId(),
  nodeName,
  shareType: "direct_recipient",
  permission: "upload_only",
  status,
  createdAt: nowSeconds() - 60,
  ...(expiresAt !== undefined ? { expiresAt } : {}),
});

describe("SharedByMePage", { timeout: PAGE_TEST_MS }, () => {
  const rowOf = (name: string) => screen.getByRole("cell", { name }).closest("tr")!;

  it("badges each status, offers Revoke on live shares only, and revokes a folder share with the rotation note", async () => {
    mock.state.sharesByMe.push(share("Old.pdf", "expired", nowSeconds() - 10), share("Gone.txt", "revoked"), share("Sent.doc", "pending"));
    renderAt("/shared-by-me", mock);
    await screen.findByRole("cell", { name: "Old.pdf" });
    const rows = ["Contracts", "Old.pdf", "Gone.txt", "Sent.doc"].map(rowOf);
    expect(rows.map((r) => r.querySelector("[data-tone]")!.getAttribute("data-tone"))).toEqual(["success", "neutral", "critical", "neutral"]);
    expect(rows.map((r) => r.querySelector("[data-tone]")!.textContent)).toEqual(["Active", "Expired", "Revoked", "Pending"]);
    expect(rows.map((r) => within(r).queryAllByRole("button").map((b) => b.textContent))).toEqual([["Revoke"], [], [], ["Revoke"]]);
    expect(within(rows[0]!).getByText("View and download")).toBeTruthy();
    expect(within(rows[0]!).getByText("Never")).toBeTruthy();
    expect(within(rows[1]!).getByText("Upload only")).toBeTruthy();

    fireEvent.click(within(rows[0]!).getByRole("button", { name: "Revoke" }));
    const dialog = screen.getByRole("dialog", { name: 'Revoke share of "Contracts"?' });
    fireEvent.click(button(dialog, "Revoke"));
    await within(dialog).findByRole("heading", { name: "Share revoked" });
    const revoked = mock.state.sharesByMe[0]!;
    expect(revoked.status).toBe("revoked");
    expect(within(dialog).getByText(/a key rotation is required/)).toBeTruthy();
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).toEqual(["Close", ""]);
    fireEvent.click(button(dialog, "Close"));
    await waitFor(() => expect(within(rowOf("Contracts")).queryAllByRole("button")).toHaveLength(0));
    expect(rowOf("Contracts").querySelector("[data-tone]")!.textContent).toBe("Revoked");
  });

  it("shows the backend's lists item by item, an empty list under its heading, and no note without rotation", async () => {
    vi.spyOn(mock, "shareRevoke").mockResolvedValueOnce({
      shareId: mock.state.sharesByMe[0]!.id,
      cuts: ["New reads of the item", "Fresh key grants"],
      cannotUndo: [],
      rotationRequired: false,
    });
    renderAt("/shared-by-me", mock);
    fireEvent.click(await within(await screen.findByRole("table")).findByRole("button", { name: "Revoke" }));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(button(dialog, "Revoke"));
    const stops = await within(dialog).findByRole("list", { name: "This stops:" });
    expect(within(stops).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["New reads of the item", "Fresh key grants"]);
    expect(within(dialog).getByText("This cannot undo:")).toBeTruthy();
    expect(within(within(dialog).getByRole("list", { name: "This cannot undo:" })).queryAllByRole("listitem")).toHaveLength(0);
    expect(within(dialog).queryByText(/key rotation/)).toBeNull();
  });

  it("shows the empty state when nothing was shared", async () => {
    mock.state.sharesByMe.length = 0;
    renderAt("/shared-by-me", mock);
    expect(await screen.findByText("Nothing shared yet")).toBeTruthy();
    expect(screen.getByText("Share a file or folder from My Drive to see it here.")).toBeTruthy();
  });
});

describe("SharedWithMePage", { timeout: PAGE_TEST_MS }, () => {
  const box = () => screen.getByLabelText("Paste an invitation") as HTMLTextAreaElement;
  const byName = (name: RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

  it("shows this device's sharing key with a copy button and the fingerprint its invitations carry", async () => {
    const copy = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: copy }, configurable: true });
    const own = await mock.sharingKey();
    renderAt("/shared-with-me", mock);
    const panel = await screen.findByRole("region", { name: "Your sharing key" });
    expect(panel.textContent).toContain(own.publicKey);
    expect(within(panel).getByText(own.fingerprint)).toBeTruthy();
    fireEvent.click(within(panel).getByRole("button", { name: "Copy key" }));
    expect(copy).toHaveBeenCalledWith(own.publicKey);
  });

  it("says so when this device's sharing key cannot be read, rather than leaving it out", async () => {
    vi.spyOn(mock, "sharingKey").mockRejectedValue(new TxError(reportFor("drive_locked", "", "c")));
    renderAt("/shared-with-me", mock);
    expect(await screen.findByText("Your sharing key could not be read.", {}, { timeout: 10_000 })).toBeTruthy();
    expect((await screen.findByRole("alert")).textContent).toBe("The drive is locked.Unlock the drive and try again.");
  });

  it("shows who signed a pasted invitation and accepts only after the fingerprint is confirmed", async () => {
    const inspect = vi.spyOn(mock, "shareInspect");
    const accept = vi.spyOn(mock, "shareAccept");
    renderAt("/shared-with-me", mock);
    await screen.findByText("Team Assets");

    fireEvent.change(box(), { target: { value: " \n\t " } });
    expect(byName(/^Review invitation$/).disabled).toBe(true);
    fireEvent.change(box(), { target: { value: "not an invitation" } });
    fireEvent.click(byName(/^Review invitation$/));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "This is not an invitation.Paste the whole invitation you were sent.Details: share:json",
    );
    expect(box().value).toBe("not an invitation");

    const pasted = ' {"shareId":"8b9cadbe-cfd0-41e2-b345-7f8091a2b3c4","permission":"edit","nodeRef":{"nodeType":"folder"}}\n';
    fireEvent.change(box(), { target: { value: pasted } });
    fireEvent.click(byName(/^Review invitation$/));
    const shown = await screen.findByRole("group", { name: "Invitation to accept" });
    const preview = await inspect.mock.results[1]!.value;
    expect(shown.textContent).toContain("Shares a folder (Edit)");
    expect(shown.textContent).toContain("From someone outside this drive");
    expect(within(shown).getByText(preview.senderFingerprint)).toBeTruthy();
    // Reviewing recorded nothing.
    expect(accept).not.toHaveBeenCalled();
    expect(screen.queryByRole("listitem", { name: "Shared item" })).toBeNull();

    fireEvent.click(byName(/^Back$/));
    expect(box().value).toBe(pasted);
    fireEvent.click(byName(/^Review invitation$/));
    await screen.findByRole("group", { name: "Invitation to accept" });
    fireEvent.click(byName(/^Fingerprints match — accept$/));
    await waitFor(() => expect(box().value).toBe(""));
    expect(accept).toHaveBeenLastCalledWith({ invitationJson: pasted, senderFingerprint: preview.senderFingerprint });
    const row = await screen.findByRole("listitem", { name: "Shared item" });
    expect(row.textContent).toMatch(/^Shared itemEdit · accepted /);

    // The same invitation again: named for what it is, with nothing to accept.
    fireEvent.change(box(), { target: { value: pasted } });
    fireEvent.click(byName(/^Review invitation$/));
    expect((await screen.findByRole("status")).textContent).toBe("You have already accepted this invitation.");
    expect(screen.queryByRole("button", { name: /accept/i })).toBeNull();
  });

  it("names an invitation this drive made, and shows the words of a refused acceptance", async () => {
    const made = await mock.shareCreate({ nodeId: [...mock.state.nodes.keys()][0]!, recipientPublicKey: "k".repeat(43), permission: "view_only" });
    renderAt("/shared-with-me", mock);
    await screen.findByText("Team Assets");
    fireEvent.change(box(), { target: { value: made.invitationJson } });
    fireEvent.click(byName(/^Review invitation$/));
    expect((await screen.findByRole("status")).textContent).toContain("This invitation was made on this drive for someone else");

    // An acceptance the core refuses (here: sent anyway) shows words of its own, not the kind's.
    fireEvent.click(byName(/^Back$/));
    vi.spyOn(mock, "shareInspect").mockResolvedValueOnce({
      shareId: newId(),
      nodeType: "file",
      permission: "view_only",
      senderFingerprint: "0F1E 2D3C 4B5A 6978 8796",
      state: "ready",
    });
    fireEvent.click(byName(/^Review invitation$/));
    fireEvent.click(await screen.findByRole("button", { name: "Fingerprints match — accept" }));
    expect((await screen.findByRole("alert")).textContent).toContain(
      "This invitation was made on this drive for someone else; send it to its recipient.",
    );
  });

  it("shows the empty state under the paste box when nothing was accepted", async () => {
    mock.state.sharesWithMe.length = 0;
    renderAt("/shared-with-me", mock);
    expect(await screen.findByText("No shares yet")).toBeTruthy();
    expect(screen.getByText("Accept an invitation above to mount a shared item here.")).toBeTruthy();
  });
});
