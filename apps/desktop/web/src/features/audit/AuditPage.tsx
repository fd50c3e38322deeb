import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef, useState } from "react";
import type { AuditEventDto, AuditVerifyDto, Severity } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { Badge, EmptyState } from "../../kit/display";
import { LoadFailure } from "../../kit/errors";
import { SEVERITY_LABELS } from "../../kit/labels";
import { formatDate, joinClasses } from "../../kit/format";
import { ClipboardIcon } from "../../kit/icons";
import { useVerifyAudit } from "../../state/mutations";
import { useAuditLog } from "../../state/queries";

export const AUDIT_PAGE_SIZE = 200;
export const AUDIT_ROW_HEIGHT = 52;
export const AUDIT_OVERSCAN = 10;
const COLUMNS = "110px minmax(0,1fr) 190px";

const SEVERITY_TONES = {
  info: "info",
  warning: "warning",
  error: "critical",
  critical: "critical",
} as const satisfies Record<Severity, string>;

export function AuditPage() {
  // One page of the newest events; the log has no paging on this screen.
  const events = useAuditLog(AUDIT_PAGE_SIZE);
  const verify = useVerifyAudit();
  // A failed verification keeps the previous result, so only successes are stored.
  const [verdict, setVerdict] = useState<AuditVerifyDto>();
  const list = events.data ?? [];
  return (
    <section className="flex h-full min-h-0 flex-col gap-3">
      <header className="flex items-center justify-between">
        <h1 className="text-xl font-semibold">Audit</h1>
        <Button size="sm" disabled={verify.isPending} onClick={() => verify.mutate(undefined, { onSuccess: setVerdict })}>
          {verify.isPending ? "Verifying…" : "Verify chain"}
        </Button>
      </header>
      {verdict && (
        <p
          role="status"
          data-valid={verdict.valid}
          className={joinClasses(
            "rounded-md border p-3 text-sm",
            verdict.valid
              ? "border-green-300 bg-green-50 text-green-800 dark:border-green-800 dark:bg-green-900/30 dark:text-green-200"
              : "border-red-300 bg-red-50 text-red-800 dark:border-red-800 dark:bg-red-900/30 dark:text-red-200",
          )}
        >
          {verdict.message}
        </p>
      )}
      {events.isError ? (
        <LoadFailure title="The audit log could not be read." error={events.error} onRetry={() => void events.refetch()} />
      ) : !events.isLoading && list.length === 0 ? (
        <EmptyState icon={<ClipboardIcon />} title="No audit events yet" />
      ) : (
        <AuditTable events={list} />
      )}
    </section>
  );
}

/** The events as a table whose rows are virtualised: only the visible rows and the overscan are
 *  in the page. */
function AuditTable({ events }: { events: AuditEventDto[] }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: events.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => AUDIT_ROW_HEIGHT,
    overscan: AUDIT_OVERSCAN,
    getItemKey: (i) => events[i]!.id,
  });
  return (
    <div role="table" aria-label="Audit log" aria-rowcount={events.length + 1} className="flex min-h-0 flex-1 flex-col text-sm">
      <div role="rowgroup">
        <div
          role="row"
          aria-rowindex={1}
          style={{ gridTemplateColumns: COLUMNS }}
          className="grid items-center gap-3 border-b border-ink-200 px-2 py-2 text-xs font-medium text-ink-500 dark:border-ink-800"
        >
          <span role="columnheader">Severity</span>
          <span role="columnheader">Event</span>
          <span role="columnheader">Time</span>
        </div>
      </div>
      <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto">
        <div role="rowgroup" style={{ height: virtualizer.getTotalSize() }} className="relative">
          {virtualizer.getVirtualItems().map((item) => {
            const event = events[item.index]!;
            return (
              <div
                key={item.key}
                role="row"
                aria-rowindex={item.index + 2}
                data-event-id={event.id}
                style={{ gridTemplateColumns: COLUMNS, height: item.size, transform: `translateY(${item.start}px)` }}
                className="absolute left-0 top-0 grid w-full items-center gap-3 border-b border-ink-100 px-2 dark:border-ink-800"
              >
                <span role="cell">
                  <Badge tone={SEVERITY_TONES[event.severity]}>{SEVERITY_LABELS[event.severity]}</Badge>
                </span>
                <span role="cell" className="truncate" title={event.summary}>
                  {event.summary}
                </span>
                <span role="cell" className="truncate text-ink-600 dark:text-ink-300">
                  {formatDate(event.createdAt)}
                </span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
