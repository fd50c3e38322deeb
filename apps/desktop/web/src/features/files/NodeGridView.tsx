import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef } from "react";
import type { ListedNodeDto } from "../../backend/schemas";
import { joinClasses } from "../../kit/format";
import { FileIcon, FolderIcon, StarIcon } from "../../kit/icons";
import { useSelectionStore } from "../../state/stores";
import { useListKeys } from "./listKeys";
import { NodeContextMenu } from "./NodeContextMenu";
import { NodeName, atPointer, clickModifiers } from "./NodeListView";
import { isFolder } from "./sortNodes";
import { SyncStateBadge } from "./SyncStateBadge";

export const GRID_COLUMNS = 5;
export const GRID_ROW_HEIGHT = 132;
export const GRID_OVERSCAN = 4;

/** Splits the nodes into rows of `columns` cells; the last row holds the remainder. */
export function gridRows<T>(items: readonly T[], columns = GRID_COLUMNS): T[][] {
  const rows: T[][] = [];
  for (let i = 0; i < items.length; i += columns) rows.push(items.slice(i, i + columns));
  return rows;
}

/** Tiles, five to a row, virtualised by rows. No drag and drop and no flag toggles here. A grid
 *  for assistive technology, complete from the keyboard (listKeys.ts), the arrows moving in
 *  both directions. */
export function NodeGridView({ nodes }: { nodes: ListedNodeDto[] }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const selected = useSelectionStore((s) => s.selected);
  const click = useSelectionStore((s) => s.click);
  const rows = gridRows(nodes);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => GRID_ROW_HEIGHT,
    overscan: GRID_OVERSCAN,
  });
  const orderedIds = nodes.map((n) => n.id);
  const keys = useListKeys({
    nodes,
    columns: GRID_COLUMNS,
    container: scrollRef,
    scrollToIndex: (index) => virtualizer.scrollToIndex(Math.floor(index / GRID_COLUMNS)),
  });

  return (
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto">
      <div
        role="grid"
        aria-label="Files and folders, grid view"
        aria-multiselectable="true"
        aria-rowcount={rows.length}
        style={{ height: virtualizer.getTotalSize() }}
        className="relative"
      >
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            role="row"
            aria-rowindex={item.index + 1}
            data-grid-row={item.index}
            style={{ height: item.size, transform: `translateY(${item.start}px)`, gridTemplateColumns: `repeat(${GRID_COLUMNS}, minmax(0, 1fr))` }}
            className="absolute left-0 top-0 grid w-full gap-3 pb-3"
          >
            {rows[item.index]!.map((node, column) => {
              const isSelected = selected.has(node.id);
              const index = item.index * GRID_COLUMNS + column;
              return (
                <NodeContextMenu key={node.id} node={node}>
                  {(openMenu) => (
                    <div
                      role="gridcell"
                      aria-selected={isSelected}
                      data-node-id={node.id}
                      data-selected={isSelected || undefined}
                      tabIndex={keys.tabId === node.id ? 0 : -1}
                      onClick={(e) => click(node.id, orderedIds, clickModifiers(e))}
                      onFocus={() => keys.onItemFocus(node.id)}
                      onKeyDown={keys.onItemKeyDown(node, index, openMenu)}
                      onContextMenu={atPointer(openMenu)}
                      className={joinClasses(
                        "flex min-w-0 select-none flex-col items-center gap-1 rounded-lg border p-3 text-center text-sm",
                        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-400",
                        isSelected
                          ? "border-accent-500 bg-accent-500/10"
                          : "border-ink-200 hover:bg-ink-100 dark:border-ink-800 dark:hover:bg-ink-800",
                      )}
                    >
                      <span className="text-[2rem]">
                        {isFolder(node) ? <FolderIcon className="text-accent-500" /> : <FileIcon className="text-ink-400" />}
                      </span>
                      <span className="line-clamp-2 w-full break-words">
                        <NodeName node={node} />
                      </span>
                      <span className="flex items-center gap-1">
                        {node.favourite && <StarIcon className="text-amber-500" />}
                        <SyncStateBadge state={node.syncState} />
                      </span>
                    </div>
                  )}
                </NodeContextMenu>
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}
