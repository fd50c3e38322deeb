import type { ReactNode } from "react";
import { type SaveTarget, pickSaveTarget } from "../backend/dialogs";
import { useExportNode } from "../state/mutations";
import { useToastStore } from "../state/stores";
import { toastFailure } from "./errors";
import { Name } from "./names";

/** Asks where to write a node's current version, offering `suggestedName`, and exports it there;
 *  an existing file is written over only when the user confirmed replacing it in the save dialog.
 *  A cancelled picker sends nothing. The picker has closed by the time the export fails, so a
 *  failure is an error notice naming what was not exported. */
export function useExportTo() {
  const exportNode = useExportNode({ inline: true });
  return async (nodeId: string, suggestedName: string, doneTitle: ReactNode) => {
    let target: SaveTarget | undefined;
    try {
      target = await pickSaveTarget(suggestedName);
    } catch {
      return;
    }
    if (target === undefined) return;
    try {
      await exportNode.mutateAsync({ nodeId, destPath: target.path, overwrite: target.replace });
    } catch (e) {
      toastFailure(
        <>
          Could not export <Name value={suggestedName} />
        </>,
        e,
      );
      return;
    }
    useToastStore.getState().push({ kind: "success", title: doneTitle });
  };
}
