import { fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SettingsDto } from "../../backend/schemas";
import { TxError } from "../../backend/TxError";
import type { MockBackend } from "../../backend/mock/MockBackend";
import { useToastStore } from "../../state/stores";
import { demoBackend, renderAt } from "../../testing/render";

beforeEach(() => useToastStore.setState({ toasts: [] }));

// A whole page over the mock waits through many mock delays; a loaded machine stretches them.
const PAGE_TEST_MS = 30_000;

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const saveButton = () => screen.getByRole("button", { name: /^(Save settings|Saving…)$/ }) as HTMLButtonElement;

function withSettings(change: Partial<SettingsDto>) {
  return demoBackend((m) => {
    m.state.settings = { ...m.state.settings, ...change };
    m.state.lockTimeoutSeconds = m.state.settings.lockTimeoutSeconds;
    m.state.cacheLimitBytes = m.state.settings.cacheLimitBytes;
  });
}

async function open(mock: MockBackend) {
  renderAt("/settings", mock);
  await screen.findByRole("heading", { name: "Settings" });
}

describe("SettingsPage", { timeout: PAGE_TEST_MS }, () => {
  it("loads converted values, says the range of every bad field and keeps Save off, then saves the whole settings", async () => {
    const mock = withSettings({ lockTimeoutSeconds: 90, cacheLimitBytes: 1_500_000_000 });
    mock.state.cacheUsedBytes = 1_073_741_824;
    const sent = vi.spyOn(mock, "settingsSet");
    await open(mock);
    await waitFor(() => expect(field("Auto-lock after (minutes)").value).toBe("2"));
    // The field and the meter read the limit in the same unit.
    expect(field("Cache limit (GiB)").value).toBe("1.4");
    await screen.findByText("1.00 GiB of 1.40 GiB cache used");
    expect(saveButton().disabled).toBe(true);

    type("Upload slots", "11");
    type("Keep last N versions", "0");
    type("Auto-lock after (minutes)", "abc");
    expect(saveButton().disabled).toBe(true);
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([
      "Enter a whole number from 1 to 240.",
      "Enter a whole number from 1 to 200.",
      "Enter a whole number from 1 to 10.",
    ]);
    expect(field("Upload slots").getAttribute("aria-invalid")).toBe("true");
    type("Auto-lock after (minutes)", "2");
    type("Keep last N versions", "5");
    type("Upload slots", "4");
    expect(screen.queryByRole("alert")).toBeNull();
    type("Keep daily for (days)", "");
    type("Cache limit (GiB)", "5");
    fireEvent.click(screen.getByLabelText("Sync enabled"));
    fireEvent.click(saveButton());
    await waitFor(() => expect(sent).toHaveBeenCalledTimes(1));
    // The untouched timeout goes back as stored, not as the 2 minutes the form shows.
    expect(sent.mock.calls).toEqual([
      [
        {
          lockTimeoutSeconds: 90,
          trashRetentionDays: 30,
          versionRetention: { keepLast: 5, keepDailyDays: 0, keepWeeklyWeeks: 12 },
          cacheLimitBytes: 5 * 1024 ** 3,
          syncEnabled: false,
          uploadSlots: 4,
          downloadSlots: 3,
        },
      ],
    ]);
    // The saved values are now the loaded ones, and the meter follows the new limit.
    await screen.findByText("1.00 GiB of 5.00 GiB cache used");
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.title)).toEqual(["Settings saved"]));
    await waitFor(() => expect(field("Keep daily for (days)").value).toBe("0"));
    await waitFor(() => expect(saveButton().textContent).toBe("Save settings"));
    expect(saveButton().disabled).toBe(true);
    mock.dispose();
  });

  it("a stored timeout of 0 says its range and keeps Save off until it is at least 1", async () => {
    const mock = withSettings({ lockTimeoutSeconds: 0 });
    const sent = vi.spyOn(mock, "settingsSet");
    await open(mock);
    await waitFor(() => expect(field("Auto-lock after (minutes)").value).toBe("0"));
    expect(screen.getByRole("alert").textContent).toBe("Enter a whole number from 1 to 240.");
    type("Trash retention (days)", "60");
    expect(saveButton().disabled).toBe(true);
    type("Auto-lock after (minutes)", "1");
    fireEvent.click(saveButton());
    await waitFor(() => expect(sent).toHaveBeenCalledTimes(1));
    expect(sent.mock.calls[0]![0]).toMatchObject({ lockTimeoutSeconds: 60, trashRetentionDays: 60 });
    mock.dispose();
  });

  it("settings arriving after an edit keep the edited field", async () => {
    const mock = withSettings({ trashRetentionDays: 90, uploadSlots: 6, syncEnabled: false });
    let arrive!: () => void;
    const real = mock.settingsGet.bind(mock);
    vi.spyOn(mock, "settingsGet").mockImplementationOnce(
      () => new Promise((resolve) => (arrive = () => resolve(real()))),
    );
    await open(mock);
    // Before the settings arrive the form shows its own defaults, which are not saved over them.
    expect(field("Upload slots").value).toBe("3");
    type("Trash retention (days)", "45");
    expect(saveButton().disabled).toBe(true);
    await waitFor(() => expect(arrive).toBeDefined());
    arrive();
    await waitFor(() => expect(field("Upload slots").value).toBe("6"));
    expect(field("Trash retention (days)").value).toBe("45");
    expect((screen.getByLabelText("Sync enabled") as HTMLInputElement).checked).toBe(false);
    expect(saveButton().disabled).toBe(false);
    mock.dispose();
  });

  it("a refused save shows the core's words and leaves the values for another try", async () => {
    const mock = withSettings({ uploadSlots: 5 });
    const refusal = new TxError({
      code: "invalid_input",
      message: "The value is out of range.",
      detail: "upload_slots:out_of_range",
      severity: "warning",
      retryable: false,
      recommendedAction: "",
      correlationId: "",
    });
    const sent = vi.spyOn(mock, "settingsSet").mockRejectedValueOnce(refusal);
    await open(mock);
    await waitFor(() => expect(field("Upload slots").value).toBe("5"));
    type("Upload slots", "7");
    fireEvent.click(saveButton());
    expect((await screen.findByRole("alert")).textContent).toBe("The value is out of range.Details: upload_slots:out_of_range");
    expect(sent).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(field("Upload slots").value).toBe("7");
    // Shown in place, not as a notice too.
    expect(document.querySelector('ol[aria-live="polite"] > li')).toBeNull();
    fireEvent.click(saveButton());
    await waitFor(() => expect(sent).toHaveBeenCalledTimes(2));
    // Saved, not only pending (Save is off then too): a save still running when the mock goes
    // would be refused after the page is torn down.
    await waitFor(() => expect(saveButton().textContent).toBe("Save settings"));
    await waitFor(() => expect(saveButton().disabled).toBe(true));
    mock.dispose();
  });
});
