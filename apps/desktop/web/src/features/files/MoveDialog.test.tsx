import { fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { MockBackend } from "../../backend/mock/MockBackend";
import { useSelectionStore, useViewPrefsStore } from "../../state/stores";
import { withWindowSizedBoxes } from "../../testing/layout";
import { demoBackend, renderAt } from "../../testing/render";
import { fullText } from "../../testing/text";

withWindowSizedBoxes();

describe("MoveDialog", () => {
  let mock: MockBackend;
  beforeEach(() => {
    useSelectionStore.getState().clear();
    useViewPrefsStore.setState({ viewMode: "list", sortBy: "name", sortDir: "asc" });
    mock = demoBackend((m) => m.dispose());
  });
  afterEach(() => mock.dispose());

  const rowOf = async (name: string) =>
    (await within(await screen.findByRole("grid", { name: "Files and folders" })).findByText(name, { exact: true })).closest(
      "[role=row]",
    )!;

  it.each<[string[], string]>([
    [["Welcome.txt"], 'Choose a destination folder for "Welcome.txt".'],
    [["Welcome.txt", "Budget.xlsx"], "Choose a destination folder for the 2 selected items."],
  ])("says what it moves: %j", async (names, description) => {
    renderAt("/", mock);
    for (const [i, name] of names.entries()) fireEvent.click(await rowOf(name), { ctrlKey: i > 0 });
    fireEvent.click(screen.getByRole("button", { name: "Move" }));
    const dialog = await screen.findByRole("dialog", { name: "Move to…" });
    expect(within(dialog).getByText(fullText(description)).id).toBe(dialog.getAttribute("aria-describedby"));
  });
});
