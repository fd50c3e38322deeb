import { FolderIcon, ChevronRightIcon } from "../../kit/icons";
import { joinClasses } from "../../kit/format";
import { Name, visibleName } from "../../kit/names";
import { useNodes } from "../../state/queries";
import { isFolder } from "./sortNodes";

export interface FolderTreeProps {
  parentId: string | undefined;
  depth: number;
  selectedId: string | undefined;
  onSelect: (id: string) => void;
  expanded: ReadonlySet<string>;
  onToggle: (id: string) => void;
}

/** The folders below parentId, from the same listing cache as the browser; a level is listed
 *  only once its parent is first expanded. */
export function FolderTree(props: FolderTreeProps) {
  const folders = (useNodes(props.parentId).data?.entries ?? []).filter(isFolder);
  return (
    <div role="group">
      {folders.map((folder) => {
        const open = props.expanded.has(folder.id);
        return (
          <div key={folder.id}>
            <div
              role="treeitem"
              aria-selected={folder.id === props.selectedId}
              aria-expanded={open}
              onClick={() => props.onSelect(folder.id)}
              style={{ paddingLeft: props.depth * 16 + 8 }}
              className={joinClasses(
                "flex cursor-pointer items-center gap-1.5 rounded py-1 pr-2 text-sm",
                folder.id === props.selectedId
                  ? "bg-accent-500/15 text-accent-700 dark:text-accent-300"
                  : "hover:bg-ink-100 dark:hover:bg-ink-800",
              )}
            >
              <button
                type="button"
                aria-label={`${open ? "Collapse" : "Expand"} ${visibleName(folder.name)}`}
                onClick={(e) => {
                  e.stopPropagation();
                  props.onToggle(folder.id);
                }}
                className="rounded p-0.5 text-ink-500 hover:bg-ink-200 dark:hover:bg-ink-700"
              >
                <ChevronRightIcon className={joinClasses("transition-transform", open && "rotate-90")} />
              </button>
              <FolderIcon className="shrink-0 text-ink-500" />
              <Name value={folder.name} className="truncate" />
            </div>
            {open && <FolderTree {...props} parentId={folder.id} depth={props.depth + 1} />}
          </div>
        );
      })}
    </div>
  );
}
