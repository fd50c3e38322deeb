import { useMemo, useState } from "react";
import type { ConflictDto, ResolutionType } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { Modal } from "../../kit/dialogs";
import { Badge, EmptyState } from "../../kit/display";
import { ErrorNotice, LoadFailure } from "../../kit/errors";
import { formatDate, joinClasses } from "../../kit/format";
import { WarningIcon } from "../../kit/icons";
import { CONFLICT_TYPE_LABELS, RESOLUTION_LABELS } from "../../kit/labels";
import { Name } from "../../kit/names";
import { useResolveConflict } from "../../state/mutations";
import { useConflicts, useVersions } from "../../state/queries";
import { diffLines, versionDiffText } from "./versionDiff";

/** The resolutions offered, in order; the default is to keep both. */
export const RESOLUTIONS: readonly [ResolutionType, string][] = (["kept_local", "kept_remote", "kept_both"] as const).map(
  (r) => [r, RESOLUTION_LABELS[r]],
);

export function ConflictsPage() {
  const conflicts = useConflicts();
  const [chosen, setChosen] = useState<ConflictDto>();
  const list = conflicts.data ?? [];
  return (
    <section>
      <h1 className="mb-4 text-xl font-semibold">Conflicts</h1>
      {conflicts.isError ? (
        <LoadFailure title="The conflicts could not be listed." error={conflicts.error} onRetry={() => void conflicts.refetch()} />
      ) : !conflicts.isLoading && list.length === 0 ? (
        <EmptyState icon={<WarningIcon />} title="No conflicts" description="Sync conflicts needing review will appear here." />
      ) : (
        <ul className="flex flex-col gap-2">
          {list.map((c) => (
            <li key={c.id} className="flex items-center gap-3 rounded-lg border border-ink-200 p-3 dark:border-ink-800">
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm font-medium">
                  <Name value={c.nodeName} />
                </p>
                <p className="text-xs text-ink-500">
                  {CONFLICT_TYPE_LABELS[c.conflictType]} · detected {formatDate(c.detectedAt)}
                </p>
              </div>
              <Badge tone="warning" icon={<WarningIcon />}>
                Needs review
              </Badge>
              <button type="button" className="text-sm font-medium text-accent-600 hover:underline" onClick={() => setChosen(c)}>
                Resolve
              </button>
            </li>
          ))}
        </ul>
      )}
      {chosen && <ConflictDialog open onOpenChange={(open) => !open && setChosen(undefined)} conflict={chosen} />}
    </section>
  );
}

export function ConflictDialog(props: { open: boolean; onOpenChange: (open: boolean) => void; conflict: ConflictDto }) {
  const { conflict } = props;
  const versions = useVersions(conflict.nodeId);
  const resolve = useResolveConflict({ inline: true });
  const [resolution, setResolution] = useState<ResolutionType>("kept_both");
  const local = versions.data?.find((v) => v.id === conflict.localVersionId);
  const remote = versions.data?.find((v) => v.id === conflict.remoteVersionId);
  const diff = useMemo(() => diffLines(versionDiffText(local), versionDiffText(remote)), [local, remote]);
  return (
    <Modal
      open={props.open}
      onOpenChange={props.onOpenChange}
      title={
        <>
          Resolve conflict: "<Name value={conflict.nodeName} />"
        </>
      }
      maxWidthClassName="max-w-lg"
      footer={
        <>
          <Button variant="ghost" onClick={() => props.onOpenChange(false)}>
            Cancel
          </Button>
          <Button
            variant="primary"
            data-autofocus
            disabled={resolve.isPending}
            onClick={() =>
              resolve.mutate({ conflictId: conflict.id, resolution }, { onSuccess: () => props.onOpenChange(false) })
            }
          >
            Resolve
          </Button>
        </>
      }
    >
      <p className="text-sm text-ink-500">
        No version is deleted until you choose. This compares version metadata only — Tamblorix never decrypts content to show a diff.
      </p>
      <pre aria-label="Version comparison" className="mt-3 max-h-40 overflow-y-auto rounded-md border border-ink-200 p-2 font-mono text-xs dark:border-ink-800">
        {diff.map((line, i) => (
          <div
            key={i}
            data-diff={line.kind}
            className={joinClasses(line.kind === "removed" && "bg-red-100 dark:bg-red-900/40", line.kind === "added" && "bg-green-100 dark:bg-green-900/40")}
          >
            {line.kind === "removed" ? "- " : line.kind === "added" ? "+ " : "  "}
            {line.text}
          </div>
        ))}
      </pre>
      <fieldset role="radiogroup" aria-label="Resolution" className="mt-3 flex flex-col gap-1 text-sm">
        {RESOLUTIONS.map(([value, label]) => (
          <label key={value} className="flex items-center gap-2">
            <input type="radio" name="resolution" value={value} checked={resolution === value} onChange={() => setResolution(value)} />
            {label}
          </label>
        ))}
      </fieldset>
      {resolve.isError && <ErrorNotice error={resolve.error} className="mt-3" />}
    </Modal>
  );
}
