import { useEffect, useState } from "react";
import { Button } from "../../kit/controls";
import { Modal } from "../../kit/dialogs";
import { ErrorNotice } from "../../kit/errors";
import { joinClasses } from "../../kit/format";
import { FolderIcon } from "../../kit/icons";
import { Name } from "../../kit/names";
import { useMoveNodes } from "../../state/mutations";
import { FolderTree } from "./FolderTree";

/** Moves nodeIds to a folder chosen in the tree. Destination and expanded folders stay while
 *  the dialog is mounted, across closing and reopening. Moving a folder below itself is left to
 *  the backend to refuse; its refusal shows in the dialog, which stays open to choose again. */
export function MoveDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  nodeIds: string[];
  /** The names of what moves, as far as the caller knows them: one is named, more are counted. */
  names: string[];
  onMoved: () => void;
}) {
  const [destination, setDestination] = useState<string | undefined>(undefined);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const move = useMoveNodes({ inline: true });
  const [refusal, setRefusal] = useState<unknown>(undefined);
  useEffect(() => {
    if (!props.open) setRefusal(undefined);
  }, [props.open]);
  const choose = (id: string | undefined) => {
    setDestination(id);
    setRefusal(undefined);
  };
  const toggle = (id: string) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  return (
    <Modal
      open={props.open}
      onOpenChange={props.onOpenChange}
      title="Move to…"
      description={
        props.nodeIds.length === 1 && props.names.length === 1 ? (
          <>
            Choose a destination folder for "<Name value={props.names[0]!} />".
          </>
        ) : props.nodeIds.length === 1 ? (
          "Choose a destination folder for the selected item."
        ) : (
          `Choose a destination folder for the ${props.nodeIds.length} selected items.`
        )
      }
      footer={
        <>
          <Button variant="ghost" onClick={() => props.onOpenChange(false)}>
            Cancel
          </Button>
          <Button
            variant="primary"
            disabled={props.nodeIds.length === 0 || move.isPending}
            onClick={() =>
              move.mutate(
                {
                  nodeIds: props.nodeIds,
                  ...(destination !== undefined ? { newParentId: destination } : {}),
                },
                { onSuccess: props.onMoved, onError: setRefusal },
              )
            }
          >
            Move here
          </Button>
        </>
      }
    >
      <div role="tree" aria-label="Destination folder" className="max-h-72 overflow-y-auto rounded border border-ink-200 p-1 dark:border-ink-700">
        <div
          role="treeitem"
          aria-selected={destination === undefined}
          onClick={() => choose(undefined)}
          className={joinClasses(
            "flex cursor-pointer items-center gap-1.5 rounded px-2 py-1 text-sm",
            destination === undefined
              ? "bg-accent-500/15 text-accent-700 dark:text-accent-300"
              : "hover:bg-ink-100 dark:hover:bg-ink-800",
          )}
        >
          <FolderIcon className="text-ink-500" />
          My Drive (root)
        </div>
        <FolderTree
          parentId={undefined}
          depth={1}
          selectedId={destination}
          onSelect={choose}
          expanded={expanded}
          onToggle={toggle}
        />
      </div>
      {refusal !== undefined && <ErrorNotice error={refusal} className="mt-3" />}
    </Modal>
  );
}
