import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { TxError } from "../../backend/TxError";
import type { MockBackend } from "../../backend/mock/MockBackend";
import { useToastStore } from "../../state/stores";
import { demoBackend, renderAt } from "../../testing/render";

// A whole page over the mock waits through many mock delays; a loaded machine stretches them.
const PAGE_TEST_MS = 30_000;

const part = (name: string) => screen.getByRole("region", { name });
const inPart = (name: string, label: string) => within(part(name)).getByLabelText(label) as HTMLInputElement;
const button = (name: string, label: RegExp) => within(part(name)).getByRole("button", { name: label }) as HTMLButtonElement;
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const toasts = () => [...document.querySelectorAll('ol[aria-live="polite"] > li')].map((li) => li.textContent);
const strengthLine = () => within(part("Backup")).queryByText(/^Strength: /)?.textContent;
const refusal = new TxError({
  code: "invalid_input",
  message: "The passphrase is too short.",
  detail: "backup_passphrase:too_short",
  severity: "warning",
  retryable: false,
  recommendedAction: "",
  correlationId: "",
});
const settle = () => new Promise((r) => setTimeout(r, 200));

async function open(mock: MockBackend) {
  renderAt("/settings", mock);
  await screen.findByRole("region", { name: "Backup" });
}

describe("BackupRestoreSection", { timeout: PAGE_TEST_MS }, () => {
  // The notices outlive a test by their 5 s.
  beforeEach(() => useToastStore.setState({ toasts: [] }));

  it("creates a backup at the picked path only once a passphrase is typed twice, and keeps it", async () => {
    const mock = demoBackend();
    const created = vi.spyOn(mock, "backupCreate");
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce(null).mockReturnValueOnce("/tmp/b.txbak");
    await open(mock);
    const create = () => button("Backup", /^(Create backup|Creating…)$/);
    expect(create().disabled).toBe(true);
    expect(inPart("Backup", "Backup passphrase").type).toBe("password");
    expect(inPart("Backup", "Confirm backup passphrase").type).toBe("password");

    fireEvent.change(inPart("Backup", "Backup mode"), { target: { value: "metadata_only" } });
    type(inPart("Backup", "Backup passphrase"), "correct horse staple");
    type(inPart("Backup", "Confirm backup passphrase"), "correct horse staple");
    expect(create().disabled).toBe(false);
    fireEvent.click(create());
    await waitFor(() => expect(prompt).toHaveBeenCalledWith("Enter destination path:", "tamblorix-backup.txbak"));
    await settle();
    expect(created).not.toHaveBeenCalled();

    fireEvent.click(create());
    await waitFor(() => expect(create().textContent).toBe("Creating…"));
    expect(create().disabled).toBe(true);
    await waitFor(() => expect(toasts()).toEqual(["Backup created/tmp/b.txbak"]));
    expect(created.mock.calls).toEqual([
      [{ destPath: "/tmp/b.txbak", mode: "metadata_only", backupPassphrase: "correct horse staple" }],
    ]);
    expect(inPart("Backup", "Backup passphrase").value).toBe("correct horse staple");
    // The notice comes with the answer; the button shows the end of the call a moment later.
    await waitFor(() => expect(create().textContent).toBe("Create backup"));
    mock.dispose();
  });

  it.each([
    ["Backup", "Backup passphrase", /^Create backup$/],
    ["Recovery package", "Recovery passphrase", /^Create recovery package$/],
  ])(
    "%s: a mistyped confirmation or a short passphrase is refused before any file is asked for, and its word goes once corrected",
    async (name, label, buttonName) => {
      const mock = demoBackend();
      const prompt = vi.spyOn(window, "prompt");
      await open(mock);
      const alerts = () => within(part(name)).queryAllByRole("alert").map((a) => a.textContent);
      const passphrase = inPart(name, label);
      const confirm = inPart(name, `Confirm ${label.toLowerCase()}`);

      type(passphrase, "correct horse staple");
      type(confirm, "correct horse stapel");
      fireEvent.click(button(name, buttonName));
      expect(alerts()).toEqual(["The passphrases do not match."]);
      expect(document.activeElement).toBe(confirm);
      type(confirm, "correct horse staple");
      expect(alerts()).toEqual([]);

      type(passphrase, "short");
      type(confirm, "short");
      fireEvent.click(button(name, buttonName));
      expect(alerts()).toEqual(["Use at least 12 characters."]);
      expect(document.activeElement).toBe(passphrase);
      type(passphrase, "a longer passphrase");
      expect(alerts()).toEqual(["The passphrases do not match."]);
      type(confirm, "a longer passphrase");
      expect(alerts()).toEqual([]);
      await settle();
      expect(prompt).not.toHaveBeenCalled();
      mock.dispose();
    },
  );

  it("the recovery package takes its own passphrase, not the backup's, and a refusal shows in its part until the passphrase changes", async () => {
    const mock = demoBackend();
    const created = vi.spyOn(mock, "recoveryCreate").mockRejectedValueOnce(refusal);
    const prompt = vi.spyOn(window, "prompt").mockReturnValue("/tmp/r.txrec");
    await open(mock);
    const create = button("Recovery package", /^Create recovery package$/);
    expect(create.disabled).toBe(true);
    type(inPart("Backup", "Backup passphrase"), "the backup's passphrase");
    expect(create.disabled).toBe(true);
    type(inPart("Recovery package", "Recovery passphrase"), "a second long passphrase");
    type(inPart("Recovery package", "Confirm recovery passphrase"), "a second long passphrase");

    fireEvent.click(create);
    expect((await within(part("Recovery package")).findByRole("alert")).textContent).toBe(
      "The passphrase is too short.Details: backup_passphrase:too_short",
    );
    expect(created).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(create.disabled).toBe(false));
    expect(toasts()).toEqual([]);
    // The refusal goes with the change; the confirmation now differs, and says so.
    type(inPart("Recovery package", "Recovery passphrase"), "a second long passphrase!");
    const alerts = () => within(part("Recovery package")).queryAllByRole("alert").map((a) => a.textContent);
    expect(alerts()).toEqual(["The passphrases do not match."]);
    type(inPart("Recovery package", "Confirm recovery passphrase"), "a second long passphrase!");
    expect(alerts()).toEqual([]);

    fireEvent.click(create);
    await waitFor(() => expect(toasts()).toEqual(["Recovery package created"]));
    expect(prompt).toHaveBeenCalledWith("Enter destination path:", "tamblorix-recovery.txrec");
    expect(created.mock.calls).toEqual([
      [{ destPath: "/tmp/r.txrec", recoveryPassphrase: "a second long passphrase" }],
      [{ destPath: "/tmp/r.txrec", recoveryPassphrase: "a second long passphrase!" }],
    ]);
    // What the package is for, and that this app cannot open one.
    expect(part("Recovery package").textContent).toContain("cannot open a recovery package");
    mock.dispose();
  });

  it("restores the picked archive with its own passphrase and mode; cancelling sends nothing, a failure shows in its part", async () => {
    const mock = demoBackend();
    const restored = vi.spyOn(mock, "backupRestore").mockRejectedValueOnce(refusal);
    vi.spyOn(window, "prompt")
      .mockReturnValueOnce(null)
      .mockReturnValueOnce("/tmp/a.txbak")
      .mockReturnValueOnce("/tmp/a.txbak");
    await open(mock);
    const restore = () => button("Restore", /^(Choose file and restore|Restoring…)$/);
    expect(restore().disabled).toBe(true);
    // The backup's passphrase is not the restore's.
    type(inPart("Backup", "Backup passphrase"), "used for creating");
    expect(restore().disabled).toBe(true);
    type(inPart("Restore", "Backup passphrase"), "the archive's passphrase");
    fireEvent.change(inPart("Restore", "Restore mode"), { target: { value: "metadata_only" } });

    fireEvent.click(restore());
    await settle();
    expect(restored).not.toHaveBeenCalled();
    fireEvent.click(restore());
    expect((await within(part("Restore")).findByRole("alert")).textContent).toContain("The passphrase is too short.");
    expect(restored).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(restore().disabled).toBe(false));
    expect(toasts()).toEqual([]);
    expect(inPart("Restore", "Backup passphrase").value).toBe("the archive's passphrase");

    fireEvent.click(restore());
    await waitFor(() => expect(restore().textContent).toBe("Restoring…"));
    await waitFor(() => expect(toasts()).toEqual([`Restored ${mock.state.nodes.size} items`]));
    expect(restored.mock.calls[1]).toEqual([
      { archivePath: "/tmp/a.txbak", passphrase: "the archive's passphrase", mode: "metadata_only" },
    ]);
    mock.dispose();
  });

  it("rates each typed passphrase, shows the latest answer only, and hides it while rating or after a failure", async () => {
    const mock = demoBackend();
    const rate = vi.spyOn(mock, "passphraseStrength");
    await open(mock);
    const field = inPart("Backup", "Backup passphrase");

    type(field, "short");
    expect(strengthLine()).toBeUndefined();
    await waitFor(() => expect(strengthLine()).toBe("Strength: 0/4 — This passphrase may be easy to guess."));

    // A slow answer for the first text must not replace the quick one for the second.
    let late!: () => void;
    rate.mockImplementationOnce(() => new Promise((resolve) => (late = () => resolve({ score: 1, suggestions: [] }))));
    type(field, "a much longer passphrase here");
    expect(strengthLine()).toBeUndefined();
    type(field, "a much longer passphrase here!");
    await waitFor(() => expect(strengthLine()).toBe("Strength: 4/4"));
    late();
    await settle();
    expect(strengthLine()).toBe("Strength: 4/4");

    rate.mockRejectedValueOnce(refusal);
    type(field, "a much longer passphrase here!?");
    await settle();
    expect(strengthLine()).toBeUndefined();

    const calls = rate.mock.calls.length;
    type(field, "");
    expect(strengthLine()).toBeUndefined();
    expect(rate.mock.calls.length).toBe(calls);
    expect(rate.mock.calls.map(([a]) => a.passphrase)).toEqual([
      "short",
      "a much longer passphrase here",
      "a much longer passphrase here!",
      "a much longer passphrase here!?",
    ]);
    mock.dispose();
  });
});
