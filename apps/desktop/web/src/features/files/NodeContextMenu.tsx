import { type ReactNode, useCallback, useState } from "react";
import { useNavigate } from "react-router";
import type { ListedNodeDto } from "../../backend/schemas";
import { ConfirmDialog } from "../../kit/dialogs";
import { Name, visibleName } from "../../kit/names";
import { useSetFavourite, useSetPinned, useTrashNodes } from "../../state/mutations";
import { ContextMenu } from "./ContextMenu";
import { useExportFlow } from "./flows";
import { MoveDialog } from "./MoveDialog";
import { RenameDialog } from "./NameDialogs";
import { useShareDialog } from "./shareSlot";
import { isFolder } from "./sortNodes";
import { useDialogs, useRowFocus } from "./useDialogs";

/** Where a menu opens: at the pointer, or at the element it was opened for with the keyboard. */
export interface MenuAnchor {
  x: number;
  y: number;
}

/** The point a menu opened from the keyboard takes: just below the start of the element. */
export function anchorOf(element: Element): MenuAnchor {
  const box = element.getBoundingClientRect();
  return { x: box.left + 16, y: box.top + Math.min(box.height, 32) };
}

/** Makes `children` (a row or a cell, given the function that opens the menu at a point) open
 *  the node's menu, by a right click or from the keyboard. The menu acts on this node whatever
 *  the selection is. Its dialogs are rendered beside the trigger, not inside it, so their clicks
 *  never reach the row. */
export function NodeContextMenu(props: {
  node: ListedNodeDto;
  children: (openAt: (at: MenuAnchor) => void) => ReactNode;
}) {
  const { node } = props;
  const [at, setAt] = useState<MenuAnchor | undefined>(undefined);
  const navigate = useNavigate();
  // Each of its dialogs hands the keyboard back to the node's row when it closes.
  const dialogs = useDialogs<"rename" | "move" | "share" | "trash">(() => useRowFocus.getState().request(node.id));
  const setFavourite = useSetFavourite();
  const setPinned = useSetPinned();
  const trash = useTrashNodes();
  const exportFlow = useExportFlow();
  const share = useShareDialog();
  const close = useCallback(() => setAt(undefined), []);

  return (
    <>
      {props.children(setAt)}
      {at && (
        <ContextMenu
          x={at.x}
          y={at.y}
          label={`Actions for ${visibleName(node.name)}`}
          onClose={close}
          entries={[
            { label: "Rename", onSelect: () => dialogs.show("rename") },
            { label: "Move…", onSelect: () => dialogs.show("move") },
            { label: "Share…", onSelect: () => dialogs.show("share"), disabled: share === undefined },
            { label: "Export…", onSelect: () => void exportFlow(node) },
            ...(isFolder(node)
              ? []
              : [{ label: "Version history", onSelect: () => void navigate(`/node/${node.id}/versions`) }]),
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
      <MoveDialog {...dialogs.props("move")} nodeIds={[node.id]} names={[node.name]} onMoved={() => dialogs.close()} />
      {share?.({ node, ...dialogs.props("share") })}
      <ConfirmDialog
        {...dialogs.props("trash")}
        title="Move to trash?"
        description={
          <>
            "<Name value={node.name} />" can be restored from Trash until the retention period ends.
          </>
        }
        confirmLabel="Move to trash"
        danger
        onConfirm={() => trash.mutate({ nodeIds: [node.id] })}
      />
    </>
  );
}
