import { Button } from "../../kit/controls";
import { ConfirmDialog } from "../../kit/dialogs";
import { EmptyState } from "../../kit/display";
import { LoadFailure } from "../../kit/errors";
import { formatBytes } from "../../kit/format";
import { TrashIcon } from "../../kit/icons";
import { Name, visibleName } from "../../kit/names";
import { useDeleteNodesPermanently, useRestoreNodes } from "../../state/mutations";
import { useTrash } from "../../state/queries";
import { useSelectionStore } from "../../state/stores";
import { useDialogs } from "./useDialogs";

/** The trash acts on the shared selection, but only on the selected ids it lists. */
export function TrashPage() {
  const trash = useTrash();
  const selected = useSelectionStore((s) => s.selected);
  const toggle = useSelectionStore((s) => s.toggle);
  const clear = useSelectionStore((s) => s.clear);
  const restore = useRestoreNodes();
  const remove = useDeleteNodesPermanently();
  const dialogs = useDialogs<"restore" | "delete">();
  const nodes = trash.data ?? [];
  const chosen = nodes.filter((n) => selected.has(n.id)).map((n) => n.id);

  return (
    <section className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        <h1 className="flex-1 text-xl font-semibold">Trash</h1>
        <Button size="sm" disabled={chosen.length === 0} onClick={() => dialogs.show("restore")}>
          Restore
        </Button>
        <Button size="sm" variant="danger" disabled={chosen.length === 0} onClick={() => dialogs.show("delete")}>
          Delete permanently
        </Button>
      </div>
      {trash.isError ? (
        <LoadFailure title="The trash could not be listed." error={trash.error} onRetry={() => void trash.refetch()} />
      ) : !trash.isLoading && nodes.length === 0 ? (
        <EmptyState
          icon={<TrashIcon />}
          title="Trash is empty"
          description="Items you trash will stay here until the retention period ends."
        />
      ) : (
        <ul aria-label="Trashed items" className="divide-y divide-ink-100 text-sm dark:divide-ink-800">
          {nodes.map((node) => (
            <li key={node.id} className="flex items-center gap-3 px-2 py-2">
              <input
                type="checkbox"
                aria-label={`Select ${visibleName(node.name)}`}
                checked={selected.has(node.id)}
                onChange={() => toggle(node.id)}
              />
              <Name value={node.name} className="min-w-0 flex-1 truncate" />
              <span className="text-ink-600 dark:text-ink-300">{node.sizeBytes ? formatBytes(node.sizeBytes) : "—"}</span>
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog
        {...dialogs.props("restore")}
        title="Restore items?"
        description="These items will return to their original location."
        count={chosen.length}
        confirmLabel="Restore"
        onConfirm={() => restore.mutate({ nodeIds: chosen }, { onSuccess: clear })}
      />
      <ConfirmDialog
        {...dialogs.props("delete")}
        title="Delete permanently?"
        description="This cannot be undone. These items will be permanently removed, including all versions."
        count={chosen.length}
        confirmLabel="Delete forever"
        danger
        requireTypedConfirmation="delete"
        onConfirm={() => remove.mutate({ nodeIds: chosen }, { onSuccess: clear })}
      />
    </section>
  );
}
