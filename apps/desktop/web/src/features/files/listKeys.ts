import { type KeyboardEvent, type RefObject, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import type { ListedNodeDto } from "../../backend/schemas";
import { useSelectionStore } from "../../state/stores";
import { type MenuAnchor, anchorOf } from "./NodeContextMenu";
import { useRowFocus } from "./useDialogs";
import { isFolder } from "./sortNodes";

const PAGE_ROWS = 10;

/** Where a navigation key moves the focus in a listing of `count` items laid out `columns` to a
 *  row (1 for the list), or undefined for a key that does not move it. */
export function nextIndex(key: string, index: number, count: number, columns: number): number | undefined {
  if (count === 0) return undefined;
  const clamp = (i: number) => Math.max(0, Math.min(count - 1, i));
  switch (key) {
    case "ArrowDown":
      return clamp(index + columns);
    case "ArrowUp":
      return clamp(index - columns);
    case "ArrowRight":
      return columns > 1 ? clamp(index + 1) : undefined;
    case "ArrowLeft":
      return columns > 1 ? clamp(index - 1) : undefined;
    case "PageDown":
      return clamp(index + PAGE_ROWS * columns);
    case "PageUp":
      return clamp(index - PAGE_ROWS * columns);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}

/** The keyboard of a file listing (list or grid). One item is in the tab order at a time, the
 *  active one; the arrow keys, Page Up/Down, Home and End move it and select it alone (with
 *  Shift they extend the selection, with Ctrl they only move); Space toggles the item; Ctrl+A
 *  selects all; Escape clears the selection; Enter opens a folder, and on a file opens its menu,
 *  as do the context-menu key and Shift+F10. Items outside the rendered window are scrolled in
 *  before they take the focus.
 */
export function useListKeys(options: {
  nodes: readonly ListedNodeDto[];
  columns: number;
  container: RefObject<HTMLElement | null>;
  scrollToIndex: (index: number) => void;
}) {
  const { nodes, columns, container, scrollToIndex } = options;
  const [activeId, setActiveId] = useState<string | undefined>(undefined);
  const focusPending = useRef(false);
  const navigate = useNavigate();
  const orderedIds = nodes.map((n) => n.id);
  // The item in the tab order: the one last moved to, else the first selected, else the first.
  const selected = useSelectionStore((s) => s.selected);
  const tabId =
    activeId !== undefined && orderedIds.includes(activeId)
      ? activeId
      : (orderedIds.find((id) => selected.has(id)) ?? orderedIds[0]);

  useEffect(() => {
    if (!focusPending.current || tabId === undefined) return;
    const element = container.current?.querySelector<HTMLElement>(`[data-node-id="${tabId}"]`);
    if (!element) return;
    focusPending.current = false;
    element.focus();
  });

  // A dialog about a row closed: the keyboard goes back to that row, and the row is followed
  // until the keyboard moves on: when it leaves the listing (trashed, moved away), the row now
  // at its place takes the focus, if nothing else has it. After the effect above, which would
  // otherwise spend the focus request on the row of this render.
  const requested = useRowFocus((s) => s.pending);
  const followed = useRef<{ id: string; index: number } | undefined>(undefined);
  const focusRow = (index: number) => {
    const id = orderedIds[index];
    if (id === undefined) return;
    focusPending.current = true;
    setActiveId(id);
    scrollToIndex(index);
  };
  useEffect(() => {
    if (requested !== undefined) {
      useRowFocus.getState().done();
      const index = orderedIds.indexOf(requested);
      followed.current = index >= 0 ? { id: requested, index } : undefined;
      focusRow(index);
      return;
    }
    const row = followed.current;
    if (row === undefined) return;
    const index = orderedIds.indexOf(row.id);
    if (index >= 0) {
      row.index = index;
      return;
    }
    followed.current = undefined;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (lost) focusRow(Math.min(row.index, orderedIds.length - 1));
  });

  const moveTo = (index: number, how: { shift: boolean; ctrl: boolean }) => {
    const id = orderedIds[index];
    if (id === undefined) return;
    followed.current = undefined;
    if (!how.ctrl) useSelectionStore.getState().click(id, orderedIds, { shift: how.shift, meta: false });
    focusPending.current = true;
    setActiveId(id);
    scrollToIndex(index);
  };

  /** The keydown handler of the item `node` at `index`, whose menu opens with `openMenu`. */
  const onItemKeyDown =
    (node: ListedNodeDto, index: number, openMenu: (at: MenuAnchor) => void) => (e: KeyboardEvent<HTMLElement>) => {
      if (e.target !== e.currentTarget) return;
      const ctrl = e.ctrlKey || e.metaKey;
      const next = nextIndex(e.key, index, nodes.length, columns);
      if (next !== undefined) {
        e.preventDefault();
        moveTo(next, { shift: e.shiftKey, ctrl });
        return;
      }
      if (e.key === " ") {
        e.preventDefault();
        useSelectionStore.getState().toggle(node.id);
      } else if (ctrl && e.key.toLowerCase() === "a") {
        e.preventDefault();
        const store = useSelectionStore.getState();
        store.clear();
        for (const id of orderedIds) store.toggle(id);
      } else if (e.key === "Escape" && useSelectionStore.getState().selected.size > 0) {
        e.preventDefault();
        useSelectionStore.getState().clear();
      } else if (e.key === "Enter") {
        e.preventDefault();
        if (isFolder(node)) void navigate(`/folder/${node.id}`);
        else openMenu(anchorOf(e.currentTarget));
      } else if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
        e.preventDefault();
        openMenu(anchorOf(e.currentTarget));
      }
    };

  return {
    tabId,
    onItemKeyDown,
    /** A click makes the item the active one too. */
    onItemFocus: (id: string) => setActiveId(id),
  };
}
