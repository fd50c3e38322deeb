import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeviceDto } from "../../backend/schemas";
import { TxError } from "../../backend/TxError";
import type { MockBackend } from "../../backend/mock/MockBackend";
import { newId, nowSeconds } from "../../backend/mock/state";
import { useToastStore } from "../../state/stores";
import { demoBackend, renderAt } from "../../testing/render";

// A whole page over the mock waits through many mock delays; a loaded machine stretches them.
const PAGE_TEST_MS = 30_000;

const device = (displayName: string, trustState: DeviceDto["trustState"], lastSeenAt?: number): DeviceDto => ({
  id: newId(),
  displayName,
  platform: "linux",
  trustState,
  isSelf: false,
  ...(lastSeenAt !== undefined ? { lastSeenAt } : {}),
  fingerprint: "0A1B-2C3D-4E5F-6071",
});

const main = () => screen.getByRole("main");
const card = (name: string) => within(main()).getByRole("listitem", { name });
const cardButtons = (name: string) => within(card(name)).queryAllByRole("button").map((b) => b.textContent);
const badge = (name: string) => card(name).querySelector("[data-tone]")!;
const toasts = () => [...document.querySelectorAll('ol[aria-live="polite"] > li')].map((li) => li.textContent);
const failure = (message: string) =>
  new TxError({
    code: "invalid_input",
    message,
    detail: "",
    severity: "warning",
    retryable: false,
    recommendedAction: "",
    correlationId: "",
  });
const settle = () => new Promise((r) => setTimeout(r, 200));

/** The demo drive's own Mac and trusted phone, with a pending device never seen and a revoked one. */
function fourDevices() {
  return demoBackend((m) => m.state.devices.push(device("Build box", "pending"), device("Old laptop", "revoked", nowSeconds() - 99)));
}

async function open(mock: MockBackend) {
  renderAt("/devices", mock);
  await screen.findByRole("heading", { name: "Devices" });
}

describe("DevicesPage", { timeout: PAGE_TEST_MS }, () => {
  beforeEach(() => useToastStore.setState({ toasts: [] }));
  afterEach(() => vi.useRealTimers());

  it("shows each device's trust, fingerprint and last sighting, with Revoke on other trusted ones only", async () => {
    const mock = fourDevices();
    await open(mock);
    await waitFor(() => expect(within(main()).getAllByRole("listitem")).toHaveLength(4));
    expect(card("This Mac").textContent).toContain("This Mac(this device)");
    expect(card("Tovi's iPhone").textContent).not.toContain("(this device)");
    const names = ["This Mac", "Tovi's iPhone", "Build box", "Old laptop"];
    expect(names.map((n) => [badge(n).textContent, badge(n).getAttribute("data-tone")])).toEqual([
      ["Trusted", "success"],
      ["Trusted", "success"],
      ["Waiting for approval", "warning"],
      ["Revoked", "critical"],
    ]);
    expect(within(card("Tovi's iPhone")).getByText("8D02-55A1-C9E4-0F7B")).toBeTruthy();
    expect(card("Build box").textContent).toContain("Last seen never");
    expect(card("Old laptop").textContent).toMatch(/Last seen (?!never)/);
    expect(names.map(cardButtons)).toEqual([[], ["Revoke"], [], []]);
    mock.dispose();
  });

  it("revokes only after confirmation, and a failed revoke leaves the card as it was", async () => {
    const mock = demoBackend();
    const phone = mock.state.devices.find((d) => d.displayName === "Tovi's iPhone")!;
    const revoke = vi.spyOn(mock, "devicesRevoke").mockRejectedValueOnce(failure("The device is gone."));
    await open(mock);
    const ask = async () => {
      fireEvent.click(await within(await screen.findByRole("listitem", { name: "Tovi's iPhone" })).findByRole("button", { name: "Revoke" }));
      return screen.getByRole("dialog", { name: `Revoke "Tovi's iPhone"?` });
    };

    let dialog = await ask();
    expect(dialog.textContent).toContain(
      "Revoking a device stops it from receiving new sync journal entries or key rotations. It keeps whatever it already synced — revocation cannot reach into that device and delete files.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(revoke).not.toHaveBeenCalled();

    dialog = await ask();
    fireEvent.click(within(dialog).getByRole("button", { name: "Revoke device" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(revoke).toHaveBeenCalledTimes(1));
    await settle();
    expect(badge("Tovi's iPhone").textContent).toBe("Trusted");
    // The confirmation has closed: the failure is a notice, not silence.
    await waitFor(() => expect(toasts()).toHaveLength(1));
    expect(toasts()[0]).toContain("Could not revoke the device");
    expect(toasts()[0]).toContain("The device is gone.");

    fireEvent.click(within(await ask()).getByRole("button", { name: "Revoke device" }));
    await waitFor(() => expect(badge("Tovi's iPhone").textContent).toBe("Revoked"));
    expect(cardButtons("Tovi's iPhone")).toEqual([]);
    expect(revoke.mock.calls).toEqual([[{ id: phone.id }], [{ id: phone.id }]]);
    mock.dispose();
  });

  it.each([
    ["a drive without devices", (m: MockBackend) => void (m.state.devices = []), "No devices yet"],
    // A list that could not be read says so: an empty one would claim there are no devices.
    ["a failed list", (m: MockBackend) => void vi.spyOn(m, "devicesList").mockRejectedValue(failure("No.")), "The devices could not be listed."],
  ])("%s shows its state", async (_, change, shown) => {
    const mock = demoBackend(change);
    await open(mock);
    await screen.findByText(shown);
    expect(within(main()).queryAllByRole("listitem")).toEqual([]);
    mock.dispose();
  });

  it("the pairing dialog asks for a new offer at each opening and counts down to its expiry", async () => {
    // Only the clock is the test's: the dialog's ticks and the mock's waits run in real time.
    vi.useFakeTimers({ toFake: ["Date"] });
    const mock = demoBackend();
    const now = nowSeconds();
    const start = vi
      .spyOn(mock, "pairingStart")
      .mockRejectedValueOnce(failure("No offer."))
      .mockResolvedValueOnce({ qrPayload: '{"offer":1}', phrase: "oak-lantern-101", expiresAt: now + 300 })
      .mockResolvedValueOnce({ qrPayload: '{"offer":2}', phrase: "moss-falcon-202", expiresAt: now + 300 });
    await open(mock);
    const openDialog = () => {
      fireEvent.click(screen.getByRole("button", { name: "Pair a new device" }));
      return screen.getByRole("dialog", { name: "Pair a new device" });
    };
    const closeDialog = () => fireEvent.click(within(screen.getByRole("dialog")).getByText("Close"));

    let dialog = openDialog();
    expect(dialog.textContent).toContain("Copy this offer to the device that is to join, and check that it shows the same phrase.");
    await waitFor(() => expect(start).toHaveBeenCalledTimes(1));
    // A failed offer says why instead of waiting for ever.
    expect((await within(dialog).findByRole("alert")).textContent).toContain("No offer.");
    closeDialog();

    dialog = openDialog();
    await within(dialog).findByText("oak-lantern-101");
    expect((within(dialog).getByLabelText("Pairing offer") as HTMLTextAreaElement).value).toBe('{"offer":1}');
    // The offer is copied whole, and the dialog says so.
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Copy offer" }));
    await within(dialog).findByText("Copied to the clipboard.");
    expect(writeText).toHaveBeenCalledWith('{"offer":1}');
    expect(within(dialog).getByText("Expires in 300s").getAttribute("aria-live")).toBe("polite");
    vi.setSystemTime(Date.now() + 299_000);
    await within(dialog).findByText("Expires in 1s");
    vi.setSystemTime(Date.now() + 1_000);
    await within(dialog).findByText("Expired — reopen this dialog for a new code.");
    vi.setSystemTime(Date.now() + 60_000);
    await settle();
    expect(dialog.textContent).toContain("Expired — reopen this dialog for a new code.");
    closeDialog();
    expect(screen.queryByRole("dialog")).toBeNull();

    dialog = openDialog();
    expect(dialog.textContent).toContain("Generating pairing code…");
    await within(dialog).findByText("moss-falcon-202");
    expect(dialog.textContent).not.toContain("oak-lantern-101");
    expect(start).toHaveBeenCalledTimes(3);
    mock.dispose();
  });

  it("an offer that arrives after its dialog was closed never shows in the next opening", async () => {
    const mock = demoBackend();
    let late!: () => void;
    const offer = (phrase: string) => ({ qrPayload: `payload of ${phrase}`, phrase, expiresAt: nowSeconds() + 300 });
    vi.spyOn(mock, "pairingStart")
      .mockImplementationOnce(() => new Promise((resolve) => (late = () => resolve(offer("ember-cobalt-111")))))
      .mockResolvedValueOnce(offer("quill-harbor-222"));
    await open(mock);
    const pairButton = screen.getByRole("button", { name: "Pair a new device" });
    fireEvent.click(pairButton);
    await waitFor(() => expect(late).toBeDefined());
    fireEvent.click(within(screen.getByRole("dialog")).getByText("Close"));
    fireEvent.click(pairButton);
    const dialog = screen.getByRole("dialog", { name: "Pair a new device" });
    await within(dialog).findByText("quill-harbor-222");
    late();
    await settle();
    expect(dialog.textContent).toContain("quill-harbor-222");
    expect(dialog.textContent).not.toContain("ember-cobalt-111");
    mock.dispose();
  });

  it("reviews the pasted text first, pairs nothing until its fingerprint is confirmed, and keeps the text after a failure", async () => {
    const mock = demoBackend();
    const preview = vi
      .spyOn(mock, "pairingPreview")
      .mockRejectedValueOnce(failure("The pairing response does not verify."));
    const complete = vi.spyOn(mock, "pairingComplete").mockRejectedValueOnce(failure("The offer has expired."));
    await open(mock);
    await waitFor(() => expect(within(main()).getAllByRole("listitem")).toHaveLength(2));
    const openDialog = () => {
      fireEvent.click(screen.getByRole("button", { name: "Accept pairing" }));
      return screen.getByRole("dialog", { name: "Accept a pairing" });
    };
    let dialog = openDialog();
    const text = () => within(screen.getByRole("dialog")).getByLabelText("Joining device's response") as HTMLTextAreaElement;
    const button = (name: RegExp) => within(screen.getByRole("dialog")).getByRole("button", { name }) as HTMLButtonElement;
    const review = () => button(/^(Review device|Checking…)$/);
    expect(dialog.textContent).toContain("Paste the joining device's response: the text it shows once it has read this drive's offer.");
    expect(review().disabled).toBe(true);
    fireEvent.change(text(), { target: { value: "  \n " } });
    expect(review().disabled).toBe(true);

    // The core reads a response as JSON; the mock does the same.
    const pasted = ' {"v":1}\n';
    fireEvent.change(text(), { target: { value: pasted } });
    fireEvent.click(review());
    expect((await within(dialog).findByRole("alert")).textContent).toBe("The pairing response does not verify.");
    expect(text().value).toBe(pasted);

    fireEvent.click(review());
    dialog = await screen.findByRole("dialog", { name: "Compare the fingerprint" });
    const claimed = await preview.mock.results[1]!.value;
    const device = within(dialog).getByLabelText("Device to pair");
    expect(device.textContent).toBe(`NameNewly Paired DevicePlatformunknownFingerprint${claimed.fingerprint}`);
    expect(dialog.textContent).toContain("Nothing is paired yet.");
    // Reviewing paired nothing.
    expect(complete).not.toHaveBeenCalled();
    expect(within(main()).getAllByRole("listitem")).toHaveLength(2);

    fireEvent.click(button(/^Fingerprints match — pair device$/));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("The offer has expired.");
    fireEvent.click(button(/^Back$/));
    expect(text().value).toBe(pasted);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    openDialog();
    expect(text().value).toBe(pasted);
    fireEvent.click(review());
    fireEvent.click(await screen.findByRole("button", { name: "Fingerprints match — pair device" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(within(main()).getAllByRole("listitem")).toHaveLength(3));
    expect(within(card("Newly Paired Device")).getByText(claimed.fingerprint)).toBeTruthy();
    expect(complete.mock.calls).toEqual([
      [{ payload: pasted, fingerprint: claimed.fingerprint }],
      [{ payload: pasted, fingerprint: claimed.fingerprint }],
    ]);
    openDialog();
    expect(text().value).toBe("");
    mock.dispose();
  });

  it("a response that answers no open offer is shown with the reason and cannot be paired", async () => {
    const mock = demoBackend();
    vi.spyOn(mock, "pairingPreview").mockResolvedValueOnce({
      deviceId: newId(),
      displayName: "Victim's phone",
      platform: "ios",
      fingerprint: "A1B2 C3D4 E5F6 0718 293A",
      answersOffer: false,
      offerProblem: "pairing:expired",
    });
    const complete = vi.spyOn(mock, "pairingComplete");
    await open(mock);
    fireEvent.click(screen.getByRole("button", { name: "Accept pairing" }));
    fireEvent.change(screen.getByLabelText("Joining device's response"), { target: { value: "{}" } });
    fireEvent.click(screen.getByRole("button", { name: "Review device" }));
    const dialog = await screen.findByRole("dialog", { name: "Compare the fingerprint" });
    expect(within(dialog).getByRole("alert").textContent).toBe(
      "This response cannot be paired. This pairing code has expired. Start pairing again.",
    );
    const pair = within(dialog).getByRole("button", { name: "Fingerprints match — pair device" }) as HTMLButtonElement;
    expect(pair.disabled).toBe(true);
    fireEvent.click(pair);
    await settle();
    expect(complete).not.toHaveBeenCalled();
    mock.dispose();
  });
});
