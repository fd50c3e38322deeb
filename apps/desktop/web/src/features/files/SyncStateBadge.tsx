import type { ReactNode } from "react";
import type { ListedNodeDto } from "../../backend/schemas";
import { joinClasses } from "../../kit/format";
import { CloudCheckIcon, CloudDownIcon, CloudOffIcon, CloudUpIcon, WarningIcon } from "../../kit/icons";

type SyncState = ListedNodeDto["syncState"];

const LOOK: Record<SyncState, { label: string; icon: ReactNode; colour: string }> = {
  local_only: { label: "Local only", icon: <CloudOffIcon />, colour: "text-ink-400" },
  queued: { label: "Queued", icon: <CloudUpIcon />, colour: "text-ink-500" },
  uploading: { label: "Uploading", icon: <CloudUpIcon />, colour: "text-accent-600 dark:text-accent-400" },
  synced: { label: "Synced", icon: <CloudCheckIcon />, colour: "text-green-600 dark:text-green-400" },
  downloading: { label: "Downloading", icon: <CloudDownIcon />, colour: "text-accent-600 dark:text-accent-400" },
  remote_only: { label: "Remote only", icon: <CloudDownIcon />, colour: "text-ink-400" },
  conflicted: { label: "Conflicted", icon: <WarningIcon />, colour: "text-amber-600 dark:text-amber-400" },
  error: { label: "Error", icon: <WarningIcon />, colour: "text-red-600 dark:text-red-400" },
};

export function SyncStateBadge({ state }: { state: SyncState }) {
  const { label, icon, colour } = LOOK[state];
  return (
    <span data-sync-state={state} className={joinClasses("inline-flex items-center gap-1 whitespace-nowrap text-xs", colour)}>
      <span aria-hidden="true" className="text-[0.875rem]">
        {icon}
      </span>
      {label}
    </span>
  );
}
