import { useLayoutEffect, useMemo } from "react";
import { useParams } from "react-router";
import { EmptyState } from "../../kit/display";
import { LoadFailure } from "../../kit/errors";
import { FolderIcon } from "../../kit/icons";
import { useNodes } from "../../state/queries";
import { useSelectionStore, useViewPrefsStore } from "../../state/stores";
import { Breadcrumb } from "./Breadcrumb";
import { BrowserToolbar } from "./BrowserToolbar";
import { ImportProgress } from "./ImportProgress";
import { NodeGridView } from "./NodeGridView";
import { NodeListView } from "./NodeListView";
import { sortNodes } from "./sortNodes";

export function undecryptableNotice(n: number): string {
  return `${n} ${n === 1 ? "item" : "items"} here could not be decrypted and are hidden from this listing.`;
}

/** The folder of the route ("/" is the root): breadcrumb, toolbar and the sorted children. */
export function FolderView() {
  const folderId = useParams().id;
  const listing = useNodes(folderId);
  const { sortBy, sortDir, viewMode } = useViewPrefsStore();

  // Before the new folder is painted: a selection left from the last folder would otherwise arm
  // the toolbar's actions for one frame, over rows that are not shown.
  useLayoutEffect(() => {
    useSelectionStore.getState().clear();
  }, [folderId]);

  // Sorting thousands of names by locale is worth keeping across renders of a selection change.
  const entries = useMemo(
    () => sortNodes(listing.data?.entries ?? [], sortBy, sortDir),
    [listing.data, sortBy, sortDir],
  );
  const undecryptable = listing.data?.undecryptable ?? 0;
  return (
    <section className="flex h-full min-h-0 flex-col gap-3">
      <Breadcrumb folderId={folderId} />
      <BrowserToolbar parentId={folderId} entries={entries} />
      {undecryptable > 0 && (
        <p role="status" className="text-xs text-amber-700 dark:text-amber-300">
          {undecryptableNotice(undecryptable)}
        </p>
      )}
      <ImportProgress />
      {listing.isError ? (
        <LoadFailure title="This folder could not be listed." error={listing.error} onRetry={() => void listing.refetch()} />
      ) : !listing.isLoading && entries.length === 0 ? (
        <EmptyState
          icon={<FolderIcon />}
          title="This folder is empty"
          description="Import files or create a new folder to get started."
        />
      ) : viewMode === "grid" ? (
        <NodeGridView nodes={entries} />
      ) : (
        <NodeListView nodes={entries} />
      )}
    </section>
  );
}
