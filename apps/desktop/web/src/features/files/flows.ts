import { create } from "zustand";
import { pickImportFiles, pickSaveTarget } from "../../backend/dialogs";
import type { NodeDto } from "../../backend/schemas";
import { useExportNode, useImportFiles } from "../../state/mutations";
import { useToastStore } from "../../state/stores";

interface ImportState {
  /** Number of paths of the import in flight, if one is. */
  importing: number | undefined;
  /** The files of the last import, whose uploads the window follows, if it does. */
  following: ReadonlySet<string> | undefined;
  start: (paths: number) => void;
  /** The import ended; `nodeIds` are the files it made (none when it failed). */
  finish: (nodeIds: readonly string[]) => void;
  stopFollowing: () => void;
}

/** One import at a time for the whole window, whichever folder started it. */
export const useImportStore = create<ImportState>()((set) => ({
  importing: undefined,
  following: undefined,
  start: (paths) => set({ importing: paths, following: undefined }),
  finish: (nodeIds) =>
    set({ importing: undefined, following: nodeIds.length > 0 ? new Set(nodeIds) : undefined }),
  stopFollowing: () => set({ following: undefined }),
}));

const success = (title: string) => useToastStore.getState().push({ kind: "success", title });

/** Picks files and imports them into the folder; a cancelled picker sends nothing. */
export function useImportFlow(parentId: string | undefined) {
  const importFiles = useImportFiles();
  const importing = useImportStore((s) => s.importing !== undefined);
  const run = async () => {
    if (useImportStore.getState().importing !== undefined) return;
    let paths: string[];
    try {
      paths = await pickImportFiles();
    } catch {
      return;
    }
    if (paths.length === 0) return;
    // Awaited rather than given callbacks: the user may leave this folder while a long import
    // runs, and the window must still learn that it ended.
    const store = useImportStore.getState();
    store.start(paths.length);
    try {
      const { imported, nodeIds } = await importFiles.mutateAsync({
        ...(parentId !== undefined ? { parentId } : {}),
        sourcePaths: paths,
      });
      success(`Imported ${imported} ${imported === 1 ? "file" : "files"}`);
      store.finish(nodeIds);
    } catch {
      store.finish([]);
    }
  };
  return { run, importing };
}

/** Asks where to write a node's current version, offering `suggestedName`, and exports it there,
 *  never over an existing file; a cancelled picker sends nothing and a failure shows nothing. */
export function useExportTo() {
  const exportNode = useExportNode();
  return async (nodeId: string, suggestedName: string, doneTitle: string) => {
    let destPath: string | undefined;
    try {
      destPath = await pickSaveTarget(suggestedName);
    } catch {
      return;
    }
    if (destPath === undefined) return;
    try {
      await exportNode.mutateAsync({ nodeId, destPath, overwrite: false });
    } catch {
      return;
    }
    success(doneTitle);
  };
}

/** Exports the node under its own name. */
export function useExportFlow() {
  const exportTo = useExportTo();
  return (node: NodeDto) => exportTo(node.id, node.name, `Exported ${node.name}`);
}
