import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBackend } from "../../backend/mock/MockBackend";
import { useSelectionStore, useToastStore, useViewPrefsStore } from "../../state/stores";
import { withWindowSizedBoxes } from "../../testing/layout";
import { demoBackend, renderAt, route } from "../../testing/render";
import { fullText } from "../../testing/text";
import { NODE_IDS_TYPE } from "./dragData";
import { TxError } from "../../backend/TxError";
import { reportFor } from "../../backend/messages";
import { useImportStore } from "./flows";
import { gridRows } from "./NodeGridView";

withWindowSizedBoxes();

let mock: MockBackend;
beforeEach(() => {
  useSelectionStore.getState().clear();
  useToastStore.setState({ toasts: [] });
  useImportStore.setState({ importing: undefined, following: undefined, leftOut: undefined });
  useViewPrefsStore.setState({ viewMode: "list", sortBy: "name", sortDir: "asc" });
  mock = demoBackend((m) => m.dispose());
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.dispose();
});

const idOf = (name: string) => [...mock.state.nodes.values()].find((n) => n.name === name)!.id;

async function rowOf(name: string): Promise<HTMLElement> {
  const table = await screen.findByRole("grid", { name: "Files and folders" });
  const text = await within(table).findByText(name, { exact: true });
  return text.closest<HTMLElement>("[role=row]")!;
}

const selectedNames = () =>
  [...document.querySelectorAll('[role=row][aria-selected="true"]')].map(
    (r) => r.querySelector("[role=gridcell]")!.textContent,
  );

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

/** A drag's data as the browser carries it from drag start to drop. */
function fakeDataTransfer(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    get types() {
      return [...data.keys()];
    },
    setData: (type: string, value: string) => void data.set(type, value),
    getData: (type: string) => data.get(type) ?? "",
    effectAllowed: "none",
    dropEffect: "none",
  };
}

describe("the folder browser", () => {
  type Click = [string, { shiftKey?: boolean; metaKey?: boolean; ctrlKey?: boolean }?];
  it.each<[string, Click[], string[]]>([
    ["a plain click selects the row alone", [["Photos"], ["Welcome.txt"]], ["Welcome.txt"]],
    ["shift extends from the last clicked row", [["Photos"], ["Welcome.txt", { shiftKey: true }]], ["Photos", "Budget.xlsx", "Welcome.txt"]],
    ["Ctrl toggles a row in", [["Photos"], ["Welcome.txt", { ctrlKey: true }]], ["Photos", "Welcome.txt"]],
    ["Cmd toggles a row out", [["Photos"], ["Documents", { metaKey: true }], ["Photos", { metaKey: true }]], ["Documents"]],
  ])("%s", async (_name, clicks, expected) => {
    renderAt("/", mock);
    for (const [name, modifiers] of clicks) fireEvent.click(await rowOf(name), modifiers);
    expect(selectedNames()).toEqual(expected);
  });

  it("keeps the selection on folder links and flag toggles, follows it in the toolbar, and clears it in another folder", async () => {
    renderAt("/", mock);
    const welcome = await rowOf("Welcome.txt");
    expect(button("Rename").disabled).toBe(true);
    fireEvent.click(welcome);
    expect(button("Rename").disabled).toBe(false);
    fireEvent.click(within(welcome).getByRole("button", { name: "Add to favourites" }));
    await waitFor(() => expect(mock.state.nodes.get(idOf("Welcome.txt"))!.favourite).toBe(true));
    expect(selectedNames()).toEqual(["Welcome.txt"]);
    expect(within(await rowOf("Documents")).getAllByRole("gridcell")[2]!.textContent).toBe("—");
    expect(screen.getByText("1 item here could not be decrypted and are hidden from this listing.")).toBeTruthy();

    fireEvent.click(screen.getByRole("link", { name: "Documents" }));
    await rowOf("notes.md");
    expect(route()).toBe(`/folder/${idOf("Documents")}`);
    expect(useSelectionStore.getState().selected.size).toBe(0);
    for (const name of ["Rename", "Move", "Export", "Trash"]) expect(button(name).disabled).toBe(true);
    const crumbs = screen.getByRole("navigation", { name: "Breadcrumb" });
    await within(crumbs).findByRole("link", { name: "Documents" });
    expect(within(crumbs).getAllByRole("link").map((a) => a.textContent)).toEqual(["My Drive", "Documents"]);
  });

  it("moves the whole selection when a selected row is dropped on a folder, and only the row otherwise", async () => {
    renderAt("/", mock);
    const move = vi.spyOn(mock, "nodesMove");
    fireEvent.click(await rowOf("Budget.xlsx"));
    fireEvent.click(await rowOf("Welcome.txt"), { metaKey: true });
    fireEvent.click(await rowOf("Photos"), { metaKey: true });
    const documents = await rowOf("Documents");

    const drag = fakeDataTransfer();
    fireEvent.dragStart(await rowOf("Welcome.txt"), { dataTransfer: drag });
    expect(fireEvent.dragOver(await rowOf("Budget.xlsx"), { dataTransfer: drag })).toBe(true); // not taken
    expect(fireEvent.dragOver(documents, { dataTransfer: drag })).toBe(false); // taken
    fireEvent.drop(documents, { dataTransfer: drag });
    await waitFor(() => expect(move).toHaveBeenCalledTimes(1));
    expect(new Set(move.mock.calls[0]![0].nodeIds)).toEqual(new Set(["Budget.xlsx", "Welcome.txt", "Photos"].map(idOf)));
    expect(move.mock.calls[0]![0].newParentId).toBe(idOf("Documents"));
    expect(useSelectionStore.getState().selected.size).toBe(3);

    const single = fakeDataTransfer();
    fireEvent.dragStart(await rowOf("Large Import (demo)"), { dataTransfer: single });
    expect(JSON.parse(single.getData(NODE_IDS_TYPE))).toEqual([idOf("Large Import (demo)")]);
    expect(useSelectionStore.getState().selected.size).toBe(3);
  });

  it("ignores drops whose data is not a list of node ids, or holds the target itself", async () => {
    renderAt("/", mock);
    const move = vi.spyOn(mock, "nodesMove");
    const documents = await rowOf("Documents");
    for (const raw of ['{"ids":[]}', "not json", JSON.stringify([idOf("Welcome.txt"), "x"]), JSON.stringify([idOf("Documents")])]) {
      fireEvent.drop(documents, { dataTransfer: fakeDataTransfer({ [NODE_IDS_TYPE]: raw }) });
    }
    // Files dragged in from the desktop carry no node ids: the row does not take them.
    expect(fireEvent.dragOver(documents, { dataTransfer: fakeDataTransfer({ Files: "" }) })).toBe(true);
    await new Promise((r) => setTimeout(r, 200));
    expect(move).not.toHaveBeenCalled();
  });

  it("imports picked paths with a notice and progress, and sends nothing when the picker is cancelled", async () => {
    renderAt("/", mock);
    await rowOf("Welcome.txt");
    const importing = vi.spyOn(mock, "nodesImport");
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce(null);
    fireEvent.click(button("Import files"));
    await waitFor(() => expect(prompt).toHaveBeenCalledTimes(1));
    expect(importing).not.toHaveBeenCalled();

    prompt.mockReturnValueOnce(" /home/me/report.pdf ,, ");
    fireEvent.click(button("Import files"));
    expect((await screen.findByText(/Importing 1 file…/)).textContent).toContain("Importing 1 file…");
    expect(button("Import files").disabled).toBe(true);
    await screen.findByText("Imported 1 file");
    expect(importing).toHaveBeenCalledWith({ sourcePaths: ["/home/me/report.pdf"] });
    await rowOf("report.pdf");
    // The uploads of the imported file are followed until hidden.
    const status = await screen.findByText(/^1 upload pending ·/);
    expect(status.textContent).toMatch(/^1 upload pending · .* of .* uploaded$/);
    fireEvent.click(button("Hide"));
    expect(screen.queryByText(/pending ·/)).toBeNull();
    expect(button("Import files").disabled).toBe(false);
  });

  it("exports the single selected node without overwriting, and not when the dialog is cancelled", async () => {
    renderAt("/", mock);
    const exporting = vi.spyOn(mock, "nodesExport");
    fireEvent.click(await rowOf("Welcome.txt"));
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce(null).mockReturnValueOnce("/tmp/w.txt");
    fireEvent.click(button("Export"));
    await waitFor(() => expect(prompt).toHaveBeenCalledWith("Enter destination path:", "Welcome.txt"));
    fireEvent.click(button("Export"));
    await screen.findByText(fullText("Exported Welcome.txt"));
    expect(exporting).toHaveBeenCalledTimes(1);
    expect(exporting).toHaveBeenCalledWith({ nodeId: idOf("Welcome.txt"), destPath: "/tmp/w.txt", overwrite: false });
  });

  it("shows the grid in rows of five", async () => {
    expect(gridRows(Array.from({ length: 11 }, (_, i) => i)).map((r) => r.length)).toEqual([5, 5, 1]);
    renderAt("/", mock);
    await rowOf("Welcome.txt");
    fireEvent.click(screen.getByRole("button", { name: "Grid view" }));
    const grid = await screen.findByRole("grid", { name: "Files and folders, grid view" });
    expect(within(grid).getAllByRole("gridcell")).toHaveLength(5);
    const cell = (name: string) => within(grid).getByText(name).closest("[role=gridcell]")!;
    fireEvent.click(cell("Photos"));
    fireEvent.click(cell("Welcome.txt"), { shiftKey: true });
    expect(grid.querySelectorAll("[data-selected]")).toHaveLength(3);
  });
});

describe("the node dialogs", () => {
  it("creates a folder from a trimmed name, never from blanks", async () => {
    renderAt("/", mock);
    await rowOf("Welcome.txt");
    const create = vi.spyOn(mock, "nodesCreateFolder");
    fireEvent.click(button("New folder"));
    const field = screen.getByLabelText("Folder name");
    fireEvent.change(field, { target: { value: "   " } });
    expect(button("Create").disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  Taxes " } });
    fireEvent.click(button("Create"));
    await rowOf("Taxes");
    expect(create).toHaveBeenCalledWith({ name: "Taxes" });
    // The dialog closes once the creation has settled, which may be after the new row shows.
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("moves the selection to the root without a new parent, through the folder tree", async () => {
    renderAt(`/folder/${idOf("Documents")}`, mock);
    const move = vi.spyOn(mock, "nodesMove");
    fireEvent.click(await rowOf("notes.md"));
    fireEvent.click(button("Move"));
    const dialog = screen.getByRole("dialog", { name: "Move to…" });
    fireEvent.click(await within(dialog).findByRole("button", { name: "Expand Documents" }));
    const contracts = await within(dialog).findByText("Contracts");
    fireEvent.click(contracts);
    expect(contracts.closest("[role=treeitem]")!.getAttribute("aria-selected")).toBe("true");
    fireEvent.click(within(dialog).getByText("My Drive (root)"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Move here" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(move).toHaveBeenCalledWith({ nodeIds: [idOf("notes.md")] });
    expect(useSelectionStore.getState().selected.size).toBe(0);
  });

  it("trashes from the menu; the trash page arrives with that node ticked and ignores other ids", async () => {
    renderAt("/", mock);
    fireEvent.click(await rowOf("Welcome.txt"));
    fireEvent.click(await rowOf("Photos"), { metaKey: true });
    fireEvent.contextMenu(await rowOf("Welcome.txt"));
    const menu = screen.getByRole("menu");
    expect(within(menu).getAllByRole("menuitem").map((i) => i.textContent)).toEqual([
      "Rename",
      "Move…",
      "Share…",
      "Export…",
      "Version history",
      "Add to favourites",
      "Pin for offline",
      "Move to trash",
    ]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Move to trash" }));
    const confirm = screen.getByRole("dialog", { name: "Move to trash?" });
    expect(within(confirm).getByText(fullText('"Welcome.txt" can be restored from Trash until the retention period ends.'))).toBeTruthy();
    fireEvent.click(within(confirm).getByRole("button", { name: "Move to trash" }));
    await waitFor(() => expect(mock.state.nodes.get(idOf("Welcome.txt"))!.trashedAt).toBeDefined());

    fireEvent.click(screen.getByRole("link", { name: "Trash" }));
    const tick = (await screen.findByRole("checkbox", { name: "Select Welcome.txt" })) as HTMLInputElement;
    expect(tick.checked).toBe(true);
    fireEvent.click(button("Delete permanently"));
    expect(screen.getByRole("button", { name: "Delete forever (1)" })).toBeTruthy();
    fireEvent.click(button("Cancel"));
    fireEvent.click(tick);
    expect(button("Restore").disabled).toBe(true); // Photos is still selected, but not in the trash
    expect(button("Delete permanently").disabled).toBe(true);
  });
});

const refusal = (code: string, detail: string) => new TxError(reportFor(code, detail, "c"));
const toasts = () => document.querySelector<HTMLElement>('ol[aria-live="polite"]')!;

describe("the keyboard", () => {
  const focused = () => document.activeElement!.closest("[role=row]")?.querySelector("[role=gridcell]")?.textContent;
  const key = (k: string, extra: Record<string, boolean> = {}) =>
    fireEvent.keyDown(document.activeElement!, { key: k, ...extra });

  it("moves, selects, extends and toggles with the arrows, Shift and Space; one row is a tab stop", async () => {
    renderAt("/", mock);
    const first = await rowOf("Documents");
    const stops = () => [...document.querySelectorAll("[role=row][tabindex='0']")];
    expect(stops()).toEqual([first]);
    first.focus();
    key("ArrowDown");
    expect(focused()).toBe("Large Import (demo)");
    expect(selectedNames()).toEqual(["Large Import (demo)"]);
    key("ArrowDown", { shiftKey: true });
    expect(selectedNames()).toEqual(["Large Import (demo)", "Photos"]);
    key("ArrowDown", { ctrlKey: true });
    expect(focused()).toBe("Budget.xlsx");
    expect(selectedNames()).toEqual(["Large Import (demo)", "Photos"]);
    key(" ");
    expect(selectedNames()).toEqual(["Large Import (demo)", "Photos", "Budget.xlsx"]);
    key("End");
    expect(focused()).toBe("Welcome.txt");
    key("Home");
    expect(focused()).toBe("Documents");
    key("a", { ctrlKey: true });
    expect(selectedNames()).toHaveLength(5);
    expect(stops()).toHaveLength(1);
  });

  it("opens a folder with Enter and a file's menu with Enter or the menu key", async () => {
    renderAt("/", mock);
    (await rowOf("Welcome.txt")).focus();
    key("Enter");
    const menu = screen.getByRole("menu", { name: "Actions for Welcome.txt" });
    expect(document.activeElement).toBe(within(menu).getAllByRole("menuitem")[0]);
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(await rowOf("Welcome.txt"));
    key("ContextMenu");
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
    key("F10", { shiftKey: true });
    fireEvent.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Version history" }));
    await waitFor(() => expect(route()).toBe(`/node/${idOf("Welcome.txt")}/versions`));

    renderAt("/", mock);
    (await rowOf("Documents")).focus();
    key("Enter");
    await waitFor(() => expect(route()).toBe(`/folder/${idOf("Documents")}`));
  });

  it("moves through the grid in both directions", async () => {
    for (let i = 0; i < 7; i++) await mock.nodesCreateFolder({ name: `Folder ${i}` });
    useViewPrefsStore.setState({ viewMode: "grid" });
    renderAt("/", mock);
    const grid = await screen.findByRole("grid", { name: "Files and folders, grid view" });
    const cell = async (name: string) => (await within(grid).findByText(name)).closest<HTMLElement>("[role=gridcell]")!;
    (await cell("Documents")).focus();
    const at = () => document.activeElement!.textContent;
    key("ArrowRight");
    expect(at()).toContain("Folder 0");
    key("ArrowDown");
    expect(at()).toContain("Folder 5");
    key("ArrowLeft");
    expect(at()).toContain("Folder 4");
    expect(grid.querySelectorAll("[aria-selected=true]")).toHaveLength(1);
  });
});

describe("failures are shown", () => {
  it("an import names the files it left out and why, and says when nothing was imported", async () => {
    renderAt("/", mock);
    await rowOf("Welcome.txt");
    const prompt = vi.spyOn(window, "prompt");
    prompt.mockReturnValueOnce("/home/me/ok.txt, /home/me/ trailing.txt ,/home/me/back\\slash.txt");
    fireEvent.click(button("Import files"));
    const notice = await within(toasts()).findByText("Imported 1 file; 2 left out");
    fireEvent.click(within(notice.closest<HTMLElement>("li")!).getByRole("button", { name: "Show which and why" }));
    const dialog = screen.getByRole("dialog", { name: "Files not imported" });
    const items = within(dialog).getAllByRole("listitem").map((li) => li.textContent);
    // The prompt's answer is trimmed, so the leading space of the second name stays.
    expect(items).toEqual([
      "/home/me/ trailing.txtA name cannot begin or end with a space.",
      "/home/me/back\\slash.txtA name cannot contain “/” or “\\”.",
    ]);
    fireEvent.click(within(dialog).getByText("Close"));

    prompt.mockReturnValueOnce("/home/me/Photos/");
    fireEvent.click(button("Import files"));
    const nothing = await within(toasts()).findByText("Nothing was imported");
    expect(nothing.closest<HTMLElement>("li")!.textContent).toContain("Folders are not imported");
    expect(nothing.closest<HTMLElement>("li")!.getAttribute("role")).toBe("alert");
  });

  it("a refused rename or move shows why in its dialog, which keeps the input", async () => {
    renderAt("/", mock);
    fireEvent.click(await rowOf("Welcome.txt"));
    fireEvent.click(button("Rename"));
    const field = screen.getByLabelText("Name") as HTMLInputElement;
    fireEvent.change(field, { target: { value: ".." } });
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Rename" }));
    const alert = await within(screen.getByRole("dialog")).findByRole("alert");
    expect(alert.textContent).toBe("“.” and “..” cannot be used as names. Choose another name.Details: name:reserved");
    expect(field.value).toBe("..");
    fireEvent.change(field, { target: { value: "..x" } });
    expect(within(screen.getByRole("dialog")).queryByRole("alert")).toBeNull();
    fireEvent.click(button("Cancel"));

    fireEvent.click(await rowOf("Documents"));
    fireEvent.click(button("Move"));
    const dialog = screen.getByRole("dialog", { name: "Move to…" });
    fireEvent.click(await within(dialog).findByRole("treeitem", { name: /Documents/ }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Move here" }));
    expect((await within(dialog).findByRole("alert")).textContent).toContain(
      "A folder cannot be moved into itself or one of its folders.",
    );
    expect(screen.getByRole("dialog", { name: "Move to…" })).toBeTruthy();
  });

  it("a failed export or trash, whose dialogs have closed, is an error notice with the core's words", async () => {
    renderAt("/", mock);
    vi.spyOn(mock, "nodesExport").mockRejectedValueOnce(refusal("unsupported_file_operation", "export:destination_exists"));
    vi.spyOn(window, "prompt").mockReturnValueOnce("/tmp/w.txt");
    fireEvent.click(await rowOf("Welcome.txt"));
    fireEvent.click(button("Export"));
    const exported = await within(toasts()).findByText(fullText("Could not export Welcome.txt"));
    expect(exported.closest<HTMLElement>("li")!.textContent).toContain("A file with that name already exists at the destination.");

    vi.spyOn(mock, "nodesTrash").mockRejectedValueOnce(refusal("unsupported_file_operation", "node:root_undeletable"));
    fireEvent.click(button("Trash"));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Move to trash (1)" }));
    const trashed = await within(toasts()).findByText("Could not move to the trash");
    expect(trashed.closest<HTMLElement>("li")!.textContent).toContain("The drive's top folder cannot be moved to the trash.");
  });

  it("a listing that fails says so instead of showing an empty folder", async () => {
    vi.spyOn(mock, "nodesList").mockRejectedValue(refusal("drive_corrupt", "node:ancestor_cycle"));
    renderAt("/", mock);
    expect(await screen.findByText("This folder could not be listed.", {}, { timeout: 10_000 })).toBeTruthy();
    expect(screen.queryByText("This folder is empty")).toBeNull();
  });
});

describe("names as they are", () => {
  it("shows hidden characters of a name and keeps it isolated", async () => {
    await mock.nodesCreateFolder({ name: "invoice\u202Efdp.exe" });
    renderAt("/", mock);
    const grid = await screen.findByRole("grid", { name: "Files and folders" });
    const name = await within(grid).findByText(fullText("invoice⟨RLO⟩fdp.exe"));
    expect(name.tagName).toBe("BDI");
    expect(name.querySelector("abbr")!.title).toBe("Hidden character U+202E");
    expect(grid.textContent).not.toContain("\u202E");
  });
});
