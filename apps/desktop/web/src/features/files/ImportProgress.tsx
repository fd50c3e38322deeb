import type { TransferDto } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { ProgressBar } from "../../kit/display";
import { formatBytes } from "../../kit/format";
import { useSyncStatus, useTransfers } from "../../state/queries";
import { useImportStore } from "./flows";

const PENDING: ReadonlySet<TransferDto["status"]> = new Set([
  "queued",
  "running",
  "waiting_for_network",
  "waiting_for_unlock",
  "waiting_for_provider",
]);

/** Bytes of the uploads still to do, with what of them is done. The transfer list follows the
 *  core's progress events between its polls. */
export function uploadProgress(transfers: readonly TransferDto[]) {
  let total = 0;
  let done = 0;
  let count = 0;
  for (const t of transfers) {
    if (t.direction !== "upload" || !PENDING.has(t.status)) continue;
    count++;
    total += t.bytesTotal;
    done += Math.min(t.bytesCompleted, t.bytesTotal);
  }
  return { count, total, done };
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The long work of an import, in the window: while the core seals the files, that it is at
 *  work; afterwards the uploads the import queued, from the sync status the import pushes and
 *  the transfers' progress, until none is left or the user hides it. */
export function ImportProgress() {
  const importing = useImportStore((s) => s.importing);
  const following = useImportStore((s) => s.following);
  const stopFollowing = useImportStore((s) => s.stopFollowing);
  const transfers = useTransfers().data ?? [];
  const pendingUploads = useSyncStatus().data?.pendingUploads;

  if (importing !== undefined) {
    return (
      <div role="status" className="flex flex-col gap-2 rounded-md border border-ink-200 p-3 text-sm dark:border-ink-800">
        <span>Importing {plural(importing, "file", "files")}… you can keep working meanwhile.</span>
        <div className="h-2 w-full overflow-hidden rounded-full bg-ink-200 dark:bg-ink-800">
          <div className="h-full w-1/3 animate-pulse rounded-full bg-accent-500" />
        </div>
      </div>
    );
  }
  const uploads = uploadProgress(transfers);
  if (!following || uploads.count === 0) return null;
  return (
    <div role="status" className="flex flex-col gap-2 rounded-md border border-ink-200 p-3 text-sm dark:border-ink-800">
      <div className="flex items-center gap-2">
        <span className="flex-1">
          {plural(pendingUploads ?? uploads.count, "upload", "uploads")} pending · {formatBytes(uploads.done)} of{" "}
          {formatBytes(uploads.total)} uploaded
        </span>
        <Button size="sm" variant="ghost" onClick={stopFollowing}>
          Hide
        </Button>
      </div>
      <ProgressBar value={uploads.done} max={uploads.total} />
    </div>
  );
}
