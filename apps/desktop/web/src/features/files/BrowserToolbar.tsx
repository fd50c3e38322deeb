import type { ListedNodeDto } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { ConfirmDialog } from "../../kit/dialogs";
import { joinClasses } from "../../kit/format";
import { GridIcon, ListIcon, PeopleIcon, TrashIcon } from "../../kit/icons";
import { useTrashNodes } from "../../state/mutations";
import { type SortKey, useSelectionStore, useViewPrefsStore } from "../../state/stores";
import { useExportFlow, useImportFlow } from "./flows";
import { MoveDialog } from "./MoveDialog";
import { NewFolderDialog, RenameDialog } from "./NameDialogs";
import { useShareDialog } from "./shareSlot";
import { useDialogs, useRowFocus } from "./useDialogs";

const SORTS: [SortKey, string][] = [
  ["name", "Name"],
  ["updatedAt", "Modified"],
  ["sizeBytes", "Size"],
];

export function BrowserToolbar({ parentId, entries }: { parentId: string | undefined; entries: ListedNodeDto[] }) {
  const selected = useSelectionStore((s) => s.selected);
  const clear = useSelectionStore((s) => s.clear);
  const { sortBy, viewMode, setSort, setViewMode } = useViewPrefsStore();
  const ids = [...selected];
  const single = ids.length === 1 ? entries.find((n) => n.id === ids[0]) : undefined;
  // A dialog about the selection hands the keyboard back to its first row.
  const dialogs = useDialogs<"folder" | "rename" | "move" | "share" | "trash">((name) => {
    if (name !== "folder" && ids[0] !== undefined) useRowFocus.getState().request(ids[0]);
  });
  const importFlow = useImportFlow(parentId);
  const exportFlow = useExportFlow();
  const trash = useTrashNodes();
  const share = useShareDialog();

  return (
    <div className="flex flex-wrap items-center gap-2">
      <Button size="sm" onClick={() => dialogs.show("folder")}>
        New folder
      </Button>
      <Button size="sm" disabled={importFlow.importing} onClick={() => void importFlow.run()}>
        Import files
      </Button>
      <Button size="sm" disabled={ids.length !== 1} onClick={() => dialogs.show("rename")}>
        Rename
      </Button>
      <Button size="sm" disabled={ids.length === 0} onClick={() => dialogs.show("move")}>
        Move
      </Button>
      <Button size="sm" disabled={!single || !share} onClick={() => dialogs.show("share")}>
        <PeopleIcon />
        Share
      </Button>
      <Button size="sm" disabled={!single} onClick={() => single && void exportFlow(single)}>
        Export
      </Button>
      <Button size="sm" variant="danger" disabled={ids.length === 0} onClick={() => dialogs.show("trash")}>
        <TrashIcon />
        Trash
      </Button>

      <span className="flex-1" />
      <label className="flex items-center gap-2 text-sm text-ink-600 dark:text-ink-300">
        Sort
        <select
          value={sortBy}
          onChange={(e) => setSort(e.target.value as SortKey)}
          className="h-8 rounded-md border border-ink-300 bg-white px-2 text-sm dark:border-ink-700 dark:bg-ink-900"
        >
          {SORTS.map(([key, label]) => (
            <option key={key} value={key}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <div role="group" aria-label="View mode" className="flex rounded-md border border-ink-200 dark:border-ink-700">
        {(
          [
            ["list", "List view", <ListIcon key="l" />],
            ["grid", "Grid view", <GridIcon key="g" />],
          ] as const
        ).map(([mode, label, icon]) => (
          <button
            key={mode}
            type="button"
            aria-label={label}
            aria-pressed={viewMode === mode}
            onClick={() => setViewMode(mode)}
            className={joinClasses(
              "p-2 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-400",
              viewMode === mode ? "bg-accent-500/15 text-accent-700" : "text-ink-500 hover:bg-ink-100 dark:hover:bg-ink-800",
            )}
          >
            {icon}
          </button>
        ))}
      </div>

      <NewFolderDialog {...dialogs.props("folder")} parentId={parentId} />
      <RenameDialog {...dialogs.props("rename")} node={single} />
      <MoveDialog
        {...dialogs.props("move")}
        nodeIds={ids}
        names={entries.filter((n) => selected.has(n.id)).map((n) => n.name)}
        onMoved={() => {
          dialogs.close();
          clear();
        }}
      />
      {single && share?.({ node: single, ...dialogs.props("share") })}
      <ConfirmDialog
        {...dialogs.props("trash")}
        title="Move to trash?"
        description="Items can be restored from Trash until the retention period ends."
        count={ids.length}
        confirmLabel="Move to trash"
        danger
        onConfirm={() => trash.mutate({ nodeIds: ids }, { onSuccess: clear })}
      />
    </div>
  );
}
