import { Fragment } from "react";
import type { JournalGapDto } from "../../backend/schemas";
import { Badge } from "../../kit/display";
import { formatDate } from "../../kit/format";
import { WarningIcon } from "../../kit/icons";
import { Name } from "../../kit/names";
import { useDevices } from "../../state/queries";

/**
 * Changes of another device that the storage provider holds back: none of that device's later
 * changes can reach this one until the provider gives them back, so the user is told which
 * device, how many changes and since when.
 */
export function JournalGapNotice({ gaps }: { gaps: JournalGapDto[] }) {
  const devices = useDevices().data;
  if (gaps.length === 0) return null;
  const nameOf = (id: string) => {
    const name = devices?.find((d) => d.id === id)?.displayName;
    return name === undefined ? `Device ${id.slice(0, 8)}` : <Name value={name} />;
  };
  return (
    <span role="status" className="flex min-w-0 items-center gap-2">
      <Badge tone="warning" icon={<WarningIcon />}>
        Changes held back by the provider
      </Badge>
      <span className="truncate">
        {gaps.map((gap, i) => (
          <Fragment key={gap.deviceId}>
            {i > 0 && "; "}
            {nameOf(gap.deviceId)}: {gap.missing} {gap.missing === 1 ? "change" : "changes"} missing since{" "}
            {formatDate(gap.since)}
          </Fragment>
        ))}
      </span>
    </span>
  );
}
