import { useState } from "react";
import { useParams } from "react-router";
import type { VersionDto } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { ConfirmDialog } from "../../kit/dialogs";
import { Badge, EmptyState } from "../../kit/display";
import { LoadFailure } from "../../kit/errors";
import { useExportTo } from "../../kit/exportTo";
import { formatBytes, formatDate } from "../../kit/format";
import { ClipboardIcon } from "../../kit/icons";
import { CHANGE_TYPE_LABELS } from "../../kit/labels";
import { Name } from "../../kit/names";
import { useRestoreVersion } from "../../state/mutations";
import { useNodePath, useVersions } from "../../state/queries";

// The core exports a file's current version only; writing it under an older version's name
// would hand the user other contents than the row promises.
export const OLDER_EXPORT_HINT = "Only the current version can be exported; restore this one first.";

export function VersionHistoryPage() {
  const nodeId = useParams().id!;
  const versions = useVersions(nodeId);
  // The file the history is of: the last node of its path.
  const file = useNodePath(nodeId).data?.at(-1);
  const restore = useRestoreVersion(nodeId);
  const exportTo = useExportTo();
  const [restoring, setRestoring] = useState<VersionDto>();
  const list = [...(versions.data ?? [])].sort((a, b) => b.versionNumber - a.versionNumber);
  return (
    <section>
      <h1 className="text-xl font-semibold">Version history</h1>
      <p className="mb-4 text-sm text-ink-500">{file ? <Name value={file.name} /> : " "}</p>
      {versions.isError ? (
        <LoadFailure title="The versions could not be listed." error={versions.error} onRetry={() => void versions.refetch()} />
      ) : !versions.isLoading && list.length === 0 ? (
        <EmptyState icon={<ClipboardIcon />} title="No versions" />
      ) : (
        <ul className="flex flex-col gap-2">
          {list.map((v) => (
            <li
              key={v.id}
              aria-label={`v${v.versionNumber}`}
              className="flex items-center gap-3 rounded-lg border border-ink-200 p-3 dark:border-ink-800"
            >
              <div className="flex min-w-0 flex-1 flex-col gap-1">
                <div className="flex items-center gap-2">
                  <span className="font-semibold">v{v.versionNumber}</span>
                  <Badge tone={v.isCurrent ? "success" : "neutral"}>{CHANGE_TYPE_LABELS[v.changeType]}</Badge>
                  {v.isCurrent && <Badge tone="info">Current</Badge>}
                </div>
                <p className="truncate text-xs text-ink-500">
                  {formatBytes(v.sizeBytes)} · {formatDate(v.createdAt)} ·{" "}
                  {v.deviceName !== undefined ? <Name value={v.deviceName} /> : "unknown device"}
                </p>
              </div>
              <Button
                size="sm"
                variant="secondary"
                disabled={!v.isCurrent}
                title={v.isCurrent ? undefined : OLDER_EXPORT_HINT}
                onClick={() => void exportTo(nodeId, `version-${v.versionNumber}`, `Exported version ${v.versionNumber}`)}
              >
                Export
              </Button>
              {!v.isCurrent && (
                <Button size="sm" onClick={() => setRestoring(v)}>
                  Restore
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog
        open={restoring !== undefined}
        onOpenChange={(open) => !open && setRestoring(undefined)}
        title={`Restore version ${restoring?.versionNumber ?? ""}?`}
        description="This creates a new current version from the selected one — nothing is deleted."
        confirmLabel="Restore"
        onConfirm={() => restoring && restore.mutate({ versionId: restoring.id })}
      />
    </section>
  );
}
