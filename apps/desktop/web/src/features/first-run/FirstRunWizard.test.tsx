import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MockBackend } from "../../backend/mock/MockBackend";
import { renderAt, route } from "../../testing/render";

afterEach(() => vi.useRealTimers());

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

async function toPassphraseStep(mock: MockBackend) {
  renderAt("/first-run", mock);
  fireEvent.click(await screen.findByRole("button", { name: "Get started" }));
  await screen.findByRole("heading", { name: "Choose a passphrase" });
}

function withScore(mock: MockBackend, score: number) {
  return vi
    .spyOn(mock, "passphraseStrength")
    .mockImplementation(async () => (score < 3 ? { score, warning: "weak", suggestions: ["longer"] } : { score, suggestions: [] }));
}

describe("passphrase step", () => {
  it("sends no rating when the text is emptied within 200 ms", async () => {
    const mock = new MockBackend({ fresh: true });
    const strength = withScore(mock, 4);
    await toPassphraseStep(mock);
    // From here on the wait before a rating runs on the test's clock alone: a clock that also
    // followed real time would move on by itself while a busy machine stalls between two steps.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    type("Passphrase", "abc");
    act(() => vi.advanceTimersByTime(150));
    type("Passphrase", "");
    act(() => vi.advanceTimersByTime(500));
    expect(strength).not.toHaveBeenCalled();
    type("Passphrase", " two words ");
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(strength.mock.calls).toEqual([[{ passphrase: " two words " }]]);
  });

  it.each([
    [2, true],
    [3, false],
    [4, false],
  ])("a rating of %i needs the override: %s", async (score, needsOverride) => {
    const mock = new MockBackend({ fresh: true });
    withScore(mock, score);
    await toPassphraseStep(mock);
    type("Passphrase", "pass phrase");
    type("Confirm passphrase", "pass phrase ");
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Passphrases do not match.");
    type("Confirm passphrase", "pass phrase");
    await screen.findByText(new RegExp(`^Strength: ${score}/4`));
    const override = screen.queryByLabelText("Use this passphrase anyway");
    expect(override !== null).toBe(needsOverride);
    await waitFor(() => expect(button("Next").disabled).toBe(needsOverride));
    if (override) {
      fireEvent.click(override);
      expect(button("Next").disabled).toBe(false);
    }
  });
});

describe("creating the drive", () => {
  async function walkToCreate(mock: MockBackend, passphrase: string, choice?: string) {
    withScore(mock, 4);
    await toPassphraseStep(mock);
    type("Passphrase", passphrase);
    type("Confirm passphrase", passphrase);
    await waitFor(() => expect(button("Next").disabled).toBe(false));
    fireEvent.click(button("Next"));
    if (choice) fireEvent.click(await screen.findByRole("radio", { name: choice }));
    fireEvent.click(button("Next"));
    fireEvent.click(await screen.findByRole("button", { name: "Configure later" }));
    await screen.findByRole("heading", { name: "Name your drive" });
  }

  it("goes forward with Enter on every step, and only when Next is enabled", async () => {
    const mock = new MockBackend({ fresh: true });
    renderAt("/first-run", mock);
    const enter = () => fireEvent.submit(document.activeElement!.closest("form")!);
    await screen.findByRole("heading", { name: "Welcome to Tamblorix Drive" });
    expect(document.activeElement).toBe(button("Get started"));
    enter();
    await screen.findByRole("heading", { name: "Choose a passphrase" });
    expect(document.activeElement).toBe(screen.getByLabelText("Passphrase"));
    enter();
    expect(screen.getByRole("heading", { name: "Choose a passphrase" })).toBeTruthy();
    type("Passphrase", "correct horse battery staple 42");
    type("Confirm passphrase", "correct horse battery staple 42");
    await waitFor(() => expect(button("Next").disabled).toBe(false));
    enter();
    await screen.findByRole("heading", { name: "Where should files live?" });
    expect(screen.getByText("You can add or change storage providers any time from Providers in the sidebar.")).toBeTruthy();
    enter();
    await screen.findByRole("heading", { name: "Recovery (optional)" });
    enter();
    await screen.findByRole("heading", { name: "Name your drive" });
    expect(document.activeElement).toBe(screen.getByLabelText("Drive name (optional)"));
    enter();
    await screen.findByRole("navigation", { name: "Main" });
    mock.dispose();
  });

  it("keeps the user on the last step with the backend's message when refused", async () => {
    const mock = new MockBackend({ fresh: true });
    await walkToCreate(mock, "short");
    type("Drive name (optional)", "Mine");
    fireEvent.click(button("Create drive"));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "The passphrase must be at least 8 bytes long.");
    expect((screen.getByLabelText("Drive name (optional)") as HTMLInputElement).value).toBe("Mine");
    expect(button("Create drive").disabled).toBe(false);
    fireEvent.click(button("Back"));
    fireEvent.click(await screen.findByRole("button", { name: "Back" }));
    fireEvent.click(await screen.findByRole("button", { name: "Back" }));
    expect((screen.getByLabelText("Passphrase") as HTMLInputElement).value).toBe("short");
  });

  it.each([
    ["Local folder only", "/", "", undefined],
    ["Configure a provider now", "/providers", "  ", "  "],
  ])("with %s goes to %s and sends the name as typed", async (choice, to, name, sent) => {
    const mock = new MockBackend({ fresh: true });
    const create = vi.spyOn(mock, "driveCreate");
    await walkToCreate(mock, " long passphrase ", choice);
    type("Drive name (optional)", name);
    fireEvent.click(button("Create drive"));
    expect(((await screen.findByRole("button", { name: "Creating…" })) as HTMLButtonElement).disabled).toBe(true);
    await screen.findByRole("navigation", { name: "Main" });
    expect(route()).toBe(to);
    expect(create.mock.calls).toEqual([
      [sent === undefined ? { passphrase: " long passphrase " } : { passphrase: " long passphrase ", displayName: sent }],
    ]);
  });
});
