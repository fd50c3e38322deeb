import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { MockBackend } from "../../backend/mock/MockBackend";
import { useSelectionStore, useToastStore, useViewPrefsStore } from "../../state/stores";
import { withWindowSizedBoxes } from "../../testing/layout";
import { demoBackend, renderAt } from "../../testing/render";
import { nextIndex } from "./listKeys";

withWindowSizedBoxes();

describe("nextIndex", () => {
  it.each<[string, number, number, number, number | undefined]>([
    ["ArrowDown", 0, 5, 1, 1],
    ["ArrowDown", 4, 5, 1, 4],
    ["ArrowUp", 0, 5, 1, 0],
    ["ArrowRight", 0, 5, 1, undefined],
    ["ArrowDown", 1, 12, 5, 6],
    ["ArrowRight", 4, 12, 5, 5],
    ["End", 0, 12, 5, 11],
    ["PageDown", 0, 12, 1, 10],
    ["x", 0, 5, 1, undefined],
    ["ArrowDown", 0, 0, 1, undefined],
  ])("%s from %i of %i (%i to a row)", (key, index, count, columns, expected) => {
    expect(nextIndex(key, index, count, columns)).toBe(expected);
  });
});

describe("the keyboard in a listing after a dialog", () => {
  let mock: MockBackend;
  beforeEach(() => {
    useSelectionStore.getState().clear();
    useToastStore.setState({ toasts: [] });
    useViewPrefsStore.setState({ viewMode: "list", sortBy: "name", sortDir: "asc" });
    mock = demoBackend((m) => m.dispose());
  });
  afterEach(() => mock.dispose());

  const rowOf = async (name: string) => {
    const table = await screen.findByRole("grid", { name: "Files and folders" });
    return (await within(table).findByText(name, { exact: true })).closest<HTMLElement>("[role=row]")!;
  };
  const focusedRow = () => document.activeElement?.closest("[role=row]")?.querySelector("[role=gridcell]")?.textContent;

  it("Rename hands the keyboard back to the renamed row, where Down goes on to the next", async () => {
    renderAt("/", mock);
    fireEvent.click(await rowOf("Budget.xlsx"));
    fireEvent.click(screen.getByRole("button", { name: "Rename" }));
    const dialog = await screen.findByRole("dialog", { name: "Rename" });
    fireEvent.change(within(dialog).getByLabelText("Name"), { target: { value: "Aardvark.xlsx" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Rename" }));
    await waitFor(() => expect(focusedRow()).toBe("Aardvark.xlsx"));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    await waitFor(() => expect(focusedRow()).toBe("Welcome.txt"));
  });

  it("a row trashed from its menu leaves the keyboard on the row now at its place", async () => {
    renderAt("/", mock);
    const budget = await rowOf("Budget.xlsx");
    budget.focus();
    fireEvent.keyDown(budget, { key: "F10", shiftKey: true });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Move to trash" }));
    const confirm = await screen.findByRole("dialog", { name: "Move to trash?" });
    fireEvent.click(within(confirm).getByRole("button", { name: "Move to trash" }));
    await waitFor(() => expect(screen.queryByText("Budget.xlsx")).toBeNull());
    await waitFor(() => expect(focusedRow()).toBe("Welcome.txt"));
  });

  it("Escape clears the selection", async () => {
    renderAt("/", mock);
    const row = await rowOf("Welcome.txt");
    fireEvent.click(row);
    expect(useSelectionStore.getState().selected.size).toBe(1);
    fireEvent.keyDown(row, { key: "Escape" });
    expect(useSelectionStore.getState().selected.size).toBe(0);
  });
});
