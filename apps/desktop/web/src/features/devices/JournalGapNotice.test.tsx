import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { nowSeconds } from "../../backend/mock/state";
import { formatDate } from "../../kit/format";
import { demoBackend, renderAt } from "../../testing/render";

const statusBar = () => screen.getByRole("contentinfo", { name: "Status" });

describe("JournalGapNotice", { timeout: 30_000 }, () => {
  it("names the device, how many changes are missing and since when, until they come back", async () => {
    const since = nowSeconds() - 3 * 86_400;
    const mock = demoBackend((m) => {
      const phone = m.state.devices.find((d) => d.displayName === "Tovi's iPhone")!;
      // A name from another device is shown as it is: isolated, its hidden characters marked.
      phone.displayName = "Tovi's\u202E iPhone";
      m.state.journalGaps.push(
        { deviceId: phone.id, missing: 3, since },
        { deviceId: "0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f", missing: 1, since },
      );
    });
    renderAt("/", mock);
    const notice = await within(await waitFor(statusBar)).findByRole("status");
    expect(notice.textContent).toContain("Changes held back by the provider");
    // The device's name once the devices are loaded.
    await waitFor(() =>
      expect(notice.textContent).toContain(`Tovi's⟨RLO⟩ iPhone: 3 changes missing since ${formatDate(since)}`),
    );
    expect(notice.querySelector("bdi")?.textContent).toBe("Tovi's⟨RLO⟩ iPhone");
    expect(notice.textContent).not.toContain("\u202E");
    // A device this one has no record of is still told, by its id.
    expect(notice.textContent).toContain(`Device 0b1c2d3e: 1 change missing since ${formatDate(since)}`);

    // Given back: the next status says nothing more.
    mock.state.journalGaps = [];
    mock.emitter.sync.emit(await mock.syncStatus());
    await waitFor(() => expect(within(statusBar()).queryByRole("status")).toBeNull());
  });
});
