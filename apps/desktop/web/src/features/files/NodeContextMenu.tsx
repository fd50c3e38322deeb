import { type MouseEvent, type ReactNode, useCallback, useState } from "react";
import type { NodeDto } from "../../backend/schemas";
import { ConfirmDialog } from "../../kit/dialogs";
import { useSetFavourite, useSetPinned, useTrashNodes } from "../../state/mutations";
import { ContextMenu } from "./ContextMenu";
import { useExportFlow } from "./flows";
import { MoveDialog } from "./MoveDialog";
import { RenameDialog } from "./NameDialogs";
import { useShareDialog } from "./shareSlot";
import { useDialogs } from "./useDialogs";

/** Makes `children` (a row or a cell, given the handler to attach) open the node's right-click
 *  menu. The menu acts on this node whatever the selection is. Its dialogs are rendered beside
 *  the trigger, not inside it, so their clicks never reach the row. */
export function NodeContextMenu(props: {
  node: NodeDto;
  children: (onContextMenu: (e: MouseEvent) => void) => ReactNode;
}) {
  const { node } = props;
  const [at, setAt] = useState<{ x: number; y: number } | undefined>(undefined);
  const dialogs = useDialogs<"rename" | "move" | "share" | "trash">();
  const setFavourite = useSetFavourite();
  const setPinned = useSetPinned();
  const trash = useTrashNodes();
  const exportFlow = useExportFlow();
  const share = useShareDialog();
  const close = useCallback(() => setAt(undefined), []);

  return (
    <>
      {props.children((e) => {
        e.preventDefault();
        setAt({ x: e.clientX, y: e.clientY });
      })}
      {at && (
        <ContextMenu
          x={at.x}
          y={at.y}
          label={`Actions for ${node.name}`}
          onClose={close}
          entries={[
            { label: "Rename", onSelect: () => dialogs.show("rename") },
            { label: "Move…", onSelect: () => dialogs.show("move") },
            { label: "Share…", onSelect: () => dialogs.show("share"), disabled: share === undefined },
            { label: "Export…", onSelect: () => void exportFlow(node) },
            {
              label: node.favourite ? "Remove from favourites" : "Add to favourites",
              onSelect: () => setFavourite.mutate({ nodeId: node.id, favourite: !node.favourite }),
            },
            {
              label: node.pinnedOffline ? "Unpin from offline" : "Pin for offline",
              onSelect: () => setPinned.mutate({ nodeId: node.id, pinnedOffline: !node.pinnedOffline }),
            },
            "separator",
            { label: "Move to trash", onSelect: () => dialogs.show("trash"), danger: true },
          ]}
        />
      )}
      <RenameDialog {...dialogs.props("rename")} node={node} />
      <MoveDialog {...dialogs.props("move")} nodeIds={[node.id]} onMoved={() => dialogs.close()} />
      {share?.({ node, ...dialogs.props("share") })}
      <ConfirmDialog
        {...dialogs.props("trash")}
        title="Move to trash?"
        description={`"${node.name}" can be restored from Trash until the retention period ends.`}
        confirmLabel="Move to trash"
        danger
        onConfirm={() => trash.mutate({ nodeIds: [node.id] })}
      />
    </>
  );
}
