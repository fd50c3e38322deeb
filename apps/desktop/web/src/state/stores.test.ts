import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TOAST_LIFETIME_MS, VIEW_PREFS_KEY, useSelectionStore, useToastStore, useViewPrefsStore } from "./stores";

describe("ViewPrefsStore", () => {
  beforeEach(() => useViewPrefsStore.setState({ viewMode: "list", sortBy: "name", sortDir: "asc" }));

  it.each<[string, ("name" | "updatedAt" | "sizeBytes")[], string, string]>([
    ["the active key twice returns to asc", ["name", "name"], "name", "asc"],
    ["the active key once flips to desc", ["name"], "name", "desc"],
    ["another key starts at asc", ["name", "sizeBytes"], "sizeBytes", "asc"],
    ["another key then itself goes to desc", ["updatedAt", "updatedAt"], "updatedAt", "desc"],
  ])("setSort: %s", (_name, keys, sortBy, sortDir) => {
    for (const key of keys) useViewPrefsStore.getState().setSort(key);
    expect(useViewPrefsStore.getState()).toMatchObject({ sortBy, sortDir });
  });

  it("writes the whole state with version 0 on every change", () => {
    useViewPrefsStore.getState().setViewMode("grid");
    expect(JSON.parse(localStorage.getItem(VIEW_PREFS_KEY)!)).toEqual({
      state: { viewMode: "grid", sortBy: "name", sortDir: "asc" },
      version: 0,
    });
  });

  it.each<[string, string, object]>([
    ["a valid entry", '{"state":{"viewMode":"grid","sortBy":"sizeBytes","sortDir":"desc"},"version":0}', { viewMode: "grid", sortBy: "sizeBytes", sortDir: "desc" }],
    ["an entry of version 1", '{"state":{"viewMode":"grid"},"version":1}', { viewMode: "list", sortBy: "name", sortDir: "asc" }],
    ["an entry that does not parse", "{nope", { viewMode: "list", sortBy: "name", sortDir: "asc" }],
    ["members outside their values", '{"state":{"viewMode":"<img>","sortBy":"sizeBytes","sortDir":1},"version":0}', { viewMode: "list", sortBy: "sizeBytes", sortDir: "asc" }],
  ])("reads back %s", async (_name, stored, expected) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem(VIEW_PREFS_KEY, stored);
    await useViewPrefsStore.persist.rehydrate();
    expect(useViewPrefsStore.getState()).toMatchObject(expected);
    error.mockRestore();
  });
});

describe("SelectionStore", () => {
  const ids = ["a", "b", "c", "d", "e"];
  const plain = { shift: false, meta: false };
  const shift = { shift: true, meta: false };
  const meta = { shift: false, meta: true };
  beforeEach(() => useSelectionStore.getState().clear());

  it.each<[string, [string, typeof plain][], string[], string | undefined]>([
    ["a plain click selects one", [["b", plain], ["d", plain]], ["d"], "d"],
    ["shift with no earlier click selects just that id", [["c", shift]], ["c"], "c"],
    ["shift adds the range to the selection, anchor kept", [["e", plain], ["a", meta], ["c", shift]], ["a", "b", "c", "e"], "a"],
    ["a later shift ranges from the same anchor", [["b", plain], ["d", shift], ["a", shift]], ["a", "b", "c", "d"], "b"],
    ["meta toggles", [["b", plain], ["c", meta], ["b", meta]], ["c"], "b"],
    ["shift with the anchor outside the list falls through", [["z", plain], ["c", shift]], ["c"], "c"],
  ])("%s", (_name, clicks, selected, last) => {
    for (const [id, modifiers] of clicks) useSelectionStore.getState().click(id, ids, modifiers);
    const state = useSelectionStore.getState();
    expect([...state.selected].sort()).toEqual(selected);
    expect(state.lastClickedId).toBe(last);
  });

  it("toggle and clear", () => {
    const store = useSelectionStore.getState();
    store.toggle("a");
    store.toggle("b");
    store.toggle("a");
    expect([...useSelectionStore.getState().selected]).toEqual(["b"]);
    useSelectionStore.getState().clear();
    expect(useSelectionStore.getState()).toMatchObject({ selected: new Set(), lastClickedId: undefined });
  });
});

describe("ToastStore", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    useToastStore.setState({ toasts: [] });
  });

  it("removes a toast after its lifetime, and a dismissed one at once", () => {
    const { push, dismiss } = useToastStore.getState();
    const first = push({ kind: "success", title: "Saved" });
    vi.advanceTimersByTime(1000);
    const second = push({ kind: "error", title: "Failed", description: "why" });
    dismiss(second);
    expect(useToastStore.getState().toasts.map((t) => t.id)).toEqual([first]);
    vi.advanceTimersByTime(TOAST_LIFETIME_MS - 1001);
    expect(useToastStore.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(useToastStore.getState().toasts).toEqual([]);
    vi.advanceTimersByTime(TOAST_LIFETIME_MS);
    expect(useToastStore.getState().toasts).toEqual([]);
  });
});
