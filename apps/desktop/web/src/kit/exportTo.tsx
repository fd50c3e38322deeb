import type { ReactNode } from "react";
import { pickSaveTarget } from "../backend/dialogs";
import { useExportNode } from "../state/mutations";
import { useToastStore } from "../state/stores";
import { toastFailure } from "./errors";
import { Name } from "./names";

/** Asks where to write a node's current version, offering `suggestedName`, and exports it there,
 *  never over an existing file; a cancelled picker sends nothing. The picker has closed by the
 *  time the export fails, so a failure is an error notice naming what was not exported. */
export function useExportTo() {
  const exportNode = useExportNode({ inline: true });
  return async (nodeId: string, suggestedName: string, doneTitle: ReactNode) => {
    let destPath: string | undefined;
    try {
      destPath = await pickSaveTarget(suggestedName);
    } catch {
      return;
    }
    if (destPath === undefined) return;
    try {
      await exportNode.mutateAsync({ nodeId, destPath, overwrite: false });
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
