import { useState } from "react";
import type { TransferDto } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { Badge, EmptyState, ProgressBar } from "../../kit/display";
import { formatBytes } from "../../kit/format";
import { LoadFailure } from "../../kit/errors";
import { CloudUpIcon } from "../../kit/icons";
import { TRANSFER_STATUS_LABELS } from "../../kit/labels";
import { Name } from "../../kit/names";
import { useCancelTransfer, usePauseTransfer, useResumeTransfer } from "../../state/mutations";
import { useTransfers } from "../../state/queries";
import { useCompletedTransfers } from "../../state/stores";
import {
  completedSince,
  directionLabel,
  groupTransfers,
  partLabel,
  recommendedAction,
  transferActions,
} from "./transferView";

export function TransfersPage() {
  // Polled every 2 s, and each "transfer://progress" event updates its card in the cache, so a
  // card moves between the groups as its status changes. A completed transfer leaves the core's
  // list; the "Complete" group shows those completed since this screen was opened.
  const transfers = useTransfers();
  const list = transfers.data ?? [];
  const [openedAt] = useState(() => Date.now());
  const completed = useCompletedTransfers((s) => s.completed);
  const complete = completedSince(list, completed, openedAt);
  return (
    <section>
      <h1 className="mb-4 text-xl font-semibold">Transfers</h1>
      {transfers.isError ? (
        <LoadFailure title="The transfers could not be listed." error={transfers.error} onRetry={() => void transfers.refetch()} />
      ) : !transfers.isLoading && list.length === 0 && complete.length === 0 ? (
        <EmptyState icon={<CloudUpIcon />} title="No transfers" description="Uploads and downloads will appear here." />
      ) : (
        groupTransfers(list, complete).map((group) => (
          <section key={group.title} aria-label={group.title} className="mb-6">
            <h2 className="mb-2 text-xs font-semibold uppercase tracking-wide text-ink-500">{group.title}</h2>
            <ul className="flex flex-col gap-2">
              {group.transfers.map((t) => (
                <TransferCard key={t.id} transfer={t} />
              ))}
            </ul>
          </section>
        ))
      )}
    </section>
  );
}

export function TransferCard({ transfer: t }: { transfer: TransferDto }) {
  const pause = usePauseTransfer();
  const resume = useResumeTransfer();
  const cancel = useCancelTransfer();
  const actions = transferActions(t.status);
  const id = { id: t.id };
  // The calls are not awaited and the buttons stay enabled; the list refresh shows the effect.
  const buttons: [string, () => void][] = [];
  if (actions.pause) buttons.push(["Pause", () => pause.mutate(id)]);
  if (actions.resume) buttons.push(["Resume", () => resume.mutate(id)]);
  if (actions.retry) buttons.push(["Retry", () => resume.mutate(id)]);
  if (actions.cancel) buttons.push(["Cancel", () => cancel.mutate(id)]);
  const tone = t.status === "failed" ? "critical" : t.status === "complete" ? "success" : "neutral";
  const part = partLabel(t);
  return (
    <li data-transfer-id={t.id} className="rounded-lg border border-ink-200 p-3 dark:border-ink-800">
      <div className="mb-2 flex items-center justify-between gap-2 text-sm">
        <span className="min-w-0 truncate">
          <span className="font-medium">{directionLabel(t.direction)}</span>
          {t.fileName !== undefined && (
            <>
              {" "}
              <Name value={t.fileName} />
            </>
          )}
          {part !== undefined && <span className="text-ink-500"> · {part}</span>}
        </span>
        <Badge tone={tone}>{TRANSFER_STATUS_LABELS[t.status]}</Badge>
      </div>
      <ProgressBar value={t.bytesCompleted} max={t.bytesTotal} />
      <div className="mt-2 flex items-center text-xs text-ink-500">
        <span className="flex-1">
          {formatBytes(t.bytesCompleted)} / {formatBytes(t.bytesTotal)}
          {t.retryCount > 0 && ` · ${t.retryCount} retries`}
        </span>
        {buttons.map(([label, run]) => (
          <Button key={label} size="sm" variant="ghost" onClick={run}>
            {label}
          </Button>
        ))}
      </div>
      {t.status === "failed" && t.lastErrorCode !== undefined && (
        <p className="mt-1 text-xs text-red-600">{recommendedAction(t.lastErrorCode)}</p>
      )}
    </li>
  );
}
