import { useVirtualizer } from "@tanstack/react-virtual";
import { type DragEvent, type MouseEvent, useRef } from "react";
import { Link } from "react-router";
import type { ListedNodeDto } from "../../backend/schemas";
import { formatBytes, formatDate, joinClasses } from "../../kit/format";
import { FileIcon, FolderIcon, PinIcon, StarIcon } from "../../kit/icons";
import { Name } from "../../kit/names";
import { useMoveNodes, useSetFavourite, useSetPinned } from "../../state/mutations";
import { useSelectionStore } from "../../state/stores";
import { NODE_IDS_TYPE, acceptsDrag, draggedIds, dropMove } from "./dragData";
import { useListKeys } from "./listKeys";
import { NodeContextMenu } from "./NodeContextMenu";
import { isFolder } from "./sortNodes";
import { SyncStateBadge } from "./SyncStateBadge";

export const LIST_ROW_HEIGHT = 44;
export const LIST_OVERSCAN = 12;
const COLUMNS = "minmax(0,1fr) 110px 90px 150px 28px 28px";

/** Cmd on the Mac, Ctrl elsewhere, toggles a row; Shift extends from the last clicked row. */
export function clickModifiers(e: MouseEvent) {
  return { shift: e.shiftKey, meta: e.metaKey || e.ctrlKey };
}

/** A node's name; a folder's is a link for the pointer (the keyboard opens folders with Enter on
 *  their row, so the link is not a tab stop of its own). */
export function NodeName({ node }: { node: ListedNodeDto }) {
  if (!isFolder(node)) return <Name value={node.name} className="truncate" />;
  return (
    <Link
      to={`/folder/${node.id}`}
      draggable={false}
      tabIndex={-1}
      onClick={(e) => e.stopPropagation()}
      className="truncate hover:underline"
    >
      <Name value={node.name} />
    </Link>
  );
}

/** Opens a menu at the pointer. */
export const atPointer = (open: (at: { x: number; y: number }) => void) => (e: MouseEvent) => {
  e.preventDefault();
  open({ x: e.clientX, y: e.clientY });
};

function FlagToggle(props: {
  on: boolean;
  onLabel: string;
  offLabel: string;
  onColour: string;
  icon: React.ReactNode;
  onToggle: () => void;
}) {
  return (
    <button
      type="button"
      // The row's menu holds the same action for the keyboard; one tab stop per listing.
      tabIndex={-1}
      aria-label={props.on ? props.onLabel : props.offLabel}
      aria-pressed={props.on}
      onClick={(e) => {
        e.stopPropagation();
        props.onToggle();
      }}
      className={joinClasses("rounded p-0.5 hover:bg-ink-200 dark:hover:bg-ink-700", props.on ? props.onColour : "text-ink-300")}
    >
      {props.icon}
    </button>
  );
}

/** The rows of a listing, virtualised: only the visible rows and the overscan are in the page.
 *  A grid for assistive technology, complete from the keyboard (listKeys.ts). */
export function NodeListView({ nodes }: { nodes: ListedNodeDto[] }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const selected = useSelectionStore((s) => s.selected);
  const click = useSelectionStore((s) => s.click);
  const setFavourite = useSetFavourite();
  const setPinned = useSetPinned();
  const move = useMoveNodes();
  const virtualizer = useVirtualizer({
    count: nodes.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => LIST_ROW_HEIGHT,
    overscan: LIST_OVERSCAN,
    getItemKey: (i) => nodes[i]!.id,
  });
  const orderedIds = nodes.map((n) => n.id);
  const keys = useListKeys({
    nodes,
    columns: 1,
    container: scrollRef,
    scrollToIndex: (index) => virtualizer.scrollToIndex(index),
  });

  const onDragStart = (node: ListedNodeDto) => (e: DragEvent) => {
    e.dataTransfer.setData(NODE_IDS_TYPE, JSON.stringify(draggedIds(node.id, useSelectionStore.getState().selected)));
    e.dataTransfer.effectAllowed = "move";
  };
  const onDragOver = (node: ListedNodeDto) => (e: DragEvent) => {
    if (!acceptsDrag(node, [...e.dataTransfer.types])) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
  };
  const onDrop = (node: ListedNodeDto) => (e: DragEvent) => {
    e.preventDefault();
    const wanted = dropMove(node, e.dataTransfer.getData(NODE_IDS_TYPE));
    if (wanted) move.mutate(wanted);
  };

  return (
    <div
      role="grid"
      aria-label="Files and folders"
      aria-multiselectable="true"
      aria-rowcount={nodes.length + 1}
      className="flex min-h-0 flex-1 flex-col text-sm"
    >
      <div role="rowgroup">
        <div
          role="row"
          aria-rowindex={1}
          style={{ gridTemplateColumns: COLUMNS }}
          className="grid items-center gap-2 border-b border-ink-200 px-2 py-2 text-xs font-medium text-ink-500 dark:border-ink-800"
        >
          <span role="columnheader">Name</span>
          <span role="columnheader">Status</span>
          <span role="columnheader">Size</span>
          <span role="columnheader">Modified</span>
          <span role="columnheader" className="sr-only">
            Favourite
          </span>
          <span role="columnheader" className="sr-only">
            Pinned
          </span>
        </div>
      </div>
      <div ref={scrollRef} data-testid="node-list-scroll" className="min-h-0 flex-1 overflow-y-auto">
        <div role="rowgroup" style={{ height: virtualizer.getTotalSize() }} className="relative">
          {virtualizer.getVirtualItems().map((item) => {
            const node = nodes[item.index]!;
            const isSelected = selected.has(node.id);
            return (
              <NodeContextMenu key={item.key} node={node}>
                {(openMenu) => (
                  <div
                    role="row"
                    aria-rowindex={item.index + 2}
                    aria-selected={isSelected}
                    data-node-id={node.id}
                    tabIndex={keys.tabId === node.id ? 0 : -1}
                    draggable
                    onDragStart={onDragStart(node)}
                    onDragOver={onDragOver(node)}
                    onDrop={onDrop(node)}
                    onClick={(e) => click(node.id, orderedIds, clickModifiers(e))}
                    onFocus={() => keys.onItemFocus(node.id)}
                    onKeyDown={keys.onItemKeyDown(node, item.index, openMenu)}
                    onContextMenu={atPointer(openMenu)}
                    style={{ gridTemplateColumns: COLUMNS, height: item.size, transform: `translateY(${item.start}px)` }}
                    className={joinClasses(
                      "absolute left-0 top-0 grid w-full cursor-default select-none items-center gap-2 border-b border-ink-100 px-2 dark:border-ink-800",
                      "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent-400",
                      isSelected ? "bg-accent-500/15" : "hover:bg-ink-100 dark:hover:bg-ink-800",
                    )}
                  >
                    <span role="gridcell" className="flex min-w-0 items-center gap-2">
                      {isFolder(node) ? (
                        <FolderIcon className="shrink-0 text-accent-500" />
                      ) : (
                        <FileIcon className="shrink-0 text-ink-400" />
                      )}
                      <NodeName node={node} />
                    </span>
                    <span role="gridcell">
                      <SyncStateBadge state={node.syncState} />
                    </span>
                    <span role="gridcell" className="text-ink-600 dark:text-ink-300">
                      {node.sizeBytes ? formatBytes(node.sizeBytes) : "—"}
                    </span>
                    <span role="gridcell" className="truncate text-ink-600 dark:text-ink-300">
                      {formatDate(node.updatedAt)}
                    </span>
                    <span role="gridcell">
                      <FlagToggle
                        on={node.favourite}
                        onLabel="Remove from favourites"
                        offLabel="Add to favourites"
                        onColour="text-amber-500"
                        icon={<StarIcon />}
                        onToggle={() => setFavourite.mutate({ nodeId: node.id, favourite: !node.favourite })}
                      />
                    </span>
                    <span role="gridcell">
                      <FlagToggle
                        on={node.pinnedOffline}
                        onLabel="Unpin from offline"
                        offLabel="Pin for offline"
                        onColour="text-accent-600"
                        icon={<PinIcon />}
                        onToggle={() => setPinned.mutate({ nodeId: node.id, pinnedOffline: !node.pinnedOffline })}
                      />
                    </span>
                  </div>
                )}
              </NodeContextMenu>
            );
          })}
        </div>
      </div>
    </div>
  );
}
