import type { TransferDto } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { ProgressBar } from "../../kit/display";
import { formatBytes } from "../../kit/format";
import { useTransfers } from "../../state/queries";
import { type CompletedTransfer, useCompletedTransfers } from "../../state/stores";
import { useImportStore } from "./flows";

/** Statuses of an upload that is still to be done. */
const PENDING: ReadonlySet<TransferDto["status"]> = new Set([
  "queued",
  "running",
  "paused",
  "waiting_for_network",
  "waiting_for_unlock",
  "waiting_for_provider",
]);

/** The uploads of the files `nodes`: how many are still to be done, and their bytes done against
 *  the bytes of all of them, the completed ones (which have left the list) included. An upload
 *  that ended otherwise (failed, cancelled) counts neither way. */
export function uploadProgress(
  transfers: readonly TransferDto[],
  completed: readonly CompletedTransfer[],
  nodes: ReadonlySet<string>,
) {
  const ours = (t: TransferDto) => t.direction === "upload" && t.nodeId !== undefined && nodes.has(t.nodeId);
  let total = 0;
  let done = 0;
  let pending = 0;
  const listed = new Set<string>();
  for (const t of transfers) {
    if (!ours(t) || !PENDING.has(t.status)) continue;
    listed.add(t.id);
    pending++;
    total += t.bytesTotal;
    done += Math.min(t.bytesCompleted, t.bytesTotal);
  }
  for (const { transfer: t } of completed) {
    if (!ours(t) || listed.has(t.id)) continue;
    total += t.bytesTotal;
    done += t.bytesTotal;
  }
  return { pending, total, done };
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The long work of an import, in the window: while the core seals the files, that it is at
 *  work; afterwards the uploads of the files it made, from the transfers' progress, until none
 *  is left or the user hides it. */
export function ImportProgress() {
  const importing = useImportStore((s) => s.importing);
  const following = useImportStore((s) => s.following);
  const stopFollowing = useImportStore((s) => s.stopFollowing);
  const transfers = useTransfers().data ?? [];
  const completed = useCompletedTransfers((s) => s.completed);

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
  if (following === undefined) return null;
  const uploads = uploadProgress(transfers, completed, following);
  if (uploads.pending === 0) return null;
  return (
    <div role="status" className="flex flex-col gap-2 rounded-md border border-ink-200 p-3 text-sm dark:border-ink-800">
      <div className="flex items-center gap-2">
        <span className="flex-1">
          {plural(uploads.pending, "upload", "uploads")} pending · {formatBytes(uploads.done)} of{" "}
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
