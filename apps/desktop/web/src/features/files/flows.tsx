import type { ReactNode } from "react";
import { create } from "zustand";
import { pickImportFiles } from "../../backend/dialogs";
import type { ImportFailureDto, ImportResultDto, ListedNodeDto } from "../../backend/schemas";
import { toastFailure } from "../../kit/errors";
import { useExportTo } from "../../kit/exportTo";
import { Name } from "../../kit/names";
import { useImportFiles } from "../../state/mutations";
import { useToastStore } from "../../state/stores";

interface ImportState {
  /** Number of paths of the import in flight, if one is. */
  importing: number | undefined;
  /** The files of the last import, whose uploads the window follows, if it does. */
  following: ReadonlySet<string> | undefined;
  /** The files the last import left out, while the user looks at their list. */
  leftOut: readonly ImportFailureDto[] | undefined;
  start: (paths: number) => void;
  /** The import ended; `nodeIds` are the files it made (none when it failed). */
  finish: (nodeIds: readonly string[]) => void;
  stopFollowing: () => void;
  showLeftOut: (failures: readonly ImportFailureDto[] | undefined) => void;
}

/** One import at a time for the whole window, whichever folder started it. */
export const useImportStore = create<ImportState>()((set) => ({
  importing: undefined,
  following: undefined,
  leftOut: undefined,
  start: (paths) => set({ importing: paths, following: undefined }),
  finish: (nodeIds) =>
    set({ importing: undefined, following: nodeIds.length > 0 ? new Set(nodeIds) : undefined }),
  stopFollowing: () => set({ following: undefined }),
  showLeftOut: (leftOut) => set({ leftOut }),
}));

const success = (title: ReactNode) => useToastStore.getState().push({ kind: "success", title });
const files = (n: number) => `${n} ${n === 1 ? "file" : "files"}`;

/** Tells how an import went. Only an import that took every file is a success; one that left
 *  files out says how many, and its notice opens the list of them with their reasons: a user
 *  who deletes the originals must know which were not taken in. */
export function reportImport(result: ImportResultDto) {
  const { imported, failures } = result;
  if (failures.length === 0) {
    success(`Imported ${files(imported)}`);
    return;
  }
  const show = { label: "Show which and why", run: () => useImportStore.getState().showLeftOut(failures) };
  const folders = failures.every((f) => f.detail === "import:not_a_regular_file");
  useToastStore.getState().push(
    imported === 0
      ? {
          kind: "error",
          title: "Nothing was imported",
          description: folders
            ? "Folders are not imported; choose the files inside them."
            : `${files(failures.length)} could not be imported.`,
          action: show,
        }
      : {
          kind: "error",
          title: `Imported ${files(imported)}; ${failures.length} left out`,
          description: `${files(failures.length)} could not be imported.`,
          action: show,
        },
  );
}

/** Picks files and imports them into the folder; a cancelled picker sends nothing. */
export function useImportFlow(parentId: string | undefined) {
  const importFiles = useImportFiles({ inline: true });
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
      const result = await importFiles.mutateAsync({
        ...(parentId !== undefined ? { parentId } : {}),
        sourcePaths: paths,
      });
      reportImport(result);
      store.finish(result.nodeIds);
    } catch (e) {
      toastFailure("Could not import", e);
      store.finish([]);
    }
  };
  return { run, importing };
}

/** Exports the node under its own name. */
export function useExportFlow() {
  const exportTo = useExportTo();
  return (node: ListedNodeDto) =>
    exportTo(
      node.id,
      node.name,
      <>
        Exported <Name value={node.name} />
      </>,
    );
}
