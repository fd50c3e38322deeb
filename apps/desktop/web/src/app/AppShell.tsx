import type { ReactNode } from "react";
import { Link, NavLink } from "react-router";
import { Badge } from "../kit/display";
import { Button } from "../kit/controls";
import { formatBytes, joinClasses } from "../kit/format";
import {
  ClipboardIcon,
  CloudCheckIcon,
  CloudOffIcon,
  CloudUpIcon,
  FolderIcon,
  GearIcon,
  PeopleIcon,
  RefreshIcon,
  ServerIcon,
  ShieldIcon,
  StarIcon,
  TrashIcon,
  WarningIcon,
} from "../kit/icons";
import { JournalGapNotice } from "../features/devices/JournalGapNotice";
import { ImportLeftOutDialog } from "../features/files/ImportLeftOutDialog";
import { CREATE_ONLY_WARNING, SYNC_STATUS_LABELS } from "../kit/labels";
import { Name } from "../kit/names";
import { useLockDrive } from "../state/mutations";
import { useConflicts, useDriveStatus, useProviders, useSyncStatus, useTransfers } from "../state/queries";

export function AppShell({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-screen flex-col">
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <main className="min-w-0 flex-1 overflow-y-auto p-6">{children}</main>
      </div>
      <StatusBar />
      <ImportLeftOutDialog />
    </div>
  );
}

export function NavItem(props: { to: string; icon: ReactNode; label: string; badge?: number | undefined }) {
  return (
    <NavLink
      to={props.to}
      end={props.to === "/"}
      className={({ isActive }) =>
        joinClasses(
          "flex items-center gap-2 rounded-md px-2 py-1.5 text-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-400",
          isActive
            ? "bg-accent-500/15 text-accent-700 dark:text-accent-300"
            : "text-ink-600 hover:bg-ink-100 dark:text-ink-300 dark:hover:bg-ink-800",
        )
      }
    >
      <span aria-hidden="true" className="text-[1rem]">
        {props.icon}
      </span>
      <span className="flex-1">{props.label}</span>
      {typeof props.badge === "number" && props.badge > 0 && (
        <span
          aria-label={`${props.badge} ${props.label.toLowerCase()}`}
          className="rounded-full bg-accent-500 px-1.5 text-[10px] font-semibold text-white"
        >
          {props.badge}
        </span>
      )}
    </NavLink>
  );
}

export function Sidebar() {
  const transfers = useTransfers();
  const conflicts = useConflicts();
  const active = transfers.data?.filter((t) => t.status === "running" || t.status === "queued").length;
  const driveName = useDriveStatus().data?.displayName;
  return (
    <nav aria-label="Main" className="w-60 shrink-0 overflow-y-auto border-r border-ink-200 p-3 dark:border-ink-800">
      {driveName !== undefined && driveName !== "" && (
        <p className="mb-2 truncate px-2 text-sm font-semibold text-ink-800 dark:text-ink-100">
          <span className="sr-only">Drive: </span>
          <Name value={driveName} />
        </p>
      )}
      <NavItem to="/" icon={<FolderIcon />} label="My Drive" />
      <NavItem to="/recent" icon={<ClipboardIcon />} label="Recent" />
      <NavItem to="/favourites" icon={<StarIcon />} label="Favourites" />
      <NavItem to="/offline" icon={<CloudOffIcon />} label="Offline" />
      <NavItem to="/shared-with-me" icon={<PeopleIcon />} label="Shared with me" />
      <NavItem to="/shared-by-me" icon={<PeopleIcon />} label="Shared by me" />
      <hr className="my-2 border-ink-200 dark:border-ink-800" />
      <NavItem to="/transfers" icon={<CloudUpIcon />} label="Transfers" badge={active} />
      <NavItem to="/conflicts" icon={<WarningIcon />} label="Conflicts" badge={conflicts.data?.length} />
      <NavItem to="/trash" icon={<TrashIcon />} label="Trash" />
      <hr className="my-2 border-ink-200 dark:border-ink-800" />
      <NavItem to="/devices" icon={<ShieldIcon />} label="Devices" />
      <NavItem to="/providers" icon={<ServerIcon />} label="Providers" />
      <NavItem to="/audit" icon={<ClipboardIcon />} label="Audit" />
      <NavItem to="/settings" icon={<GearIcon />} label="Settings" />
    </nav>
  );
}

/** The sync pass's warnings, by code, as the status bar shows them. */
const SYNC_WARNINGS: Record<string, { label: string; detail: string }> = {
  create_only_not_atomic: { label: "Create-only writes not atomic", detail: CREATE_ONLY_WARNING },
};

export function StatusBar() {
  const sync = useSyncStatus().data;
  const drive = useDriveStatus().data;
  const primary = useProviders().data?.find((p) => p.isPrimary);
  const lock = useLockDrive();
  return (
    <footer
      aria-label="Status"
      className="flex items-center gap-3 border-t border-ink-200 px-4 py-1.5 text-xs dark:border-ink-800"
    >
      <Badge tone="success" icon={<CloudCheckIcon />}>
        Unlocked
      </Badge>
      {sync?.state === "offline" ? (
        <Badge tone="warning" icon={<CloudOffIcon />}>
          Offline
        </Badge>
      ) : (
        <Badge icon={<RefreshIcon />}>{SYNC_STATUS_LABELS[sync?.state ?? "idle"]}</Badge>
      )}
      {primary && (
        <Badge icon={<ServerIcon />}>
          <Name value={primary.displayName} />
        </Badge>
      )}
      {sync !== undefined && sync.integrityFailures > 0 && (
        <Link to="/audit" aria-label={`${sync.integrityFailures} refused as tampered, see the audit log`}>
          <Badge tone="critical" icon={<WarningIcon />}>
            {sync.integrityFailures} refused as tampered
          </Badge>
        </Link>
      )}
      {sync?.warnings.map((code) => (
        <span key={code} title={SYNC_WARNINGS[code]?.detail}>
          <Badge tone="warning" icon={<WarningIcon />}>
            {SYNC_WARNINGS[code]?.label ?? code.replaceAll("_", " ")}
          </Badge>
        </span>
      ))}
      {sync && <JournalGapNotice gaps={sync.journalGaps} />}
      {sync && (sync.pendingUploads > 0 || sync.pendingDownloads > 0) && (
        <span aria-live="polite">
          {sync.pendingUploads} up / {sync.pendingDownloads} down pending
        </span>
      )}
      <span className="flex-1" />
      {drive && (
        <span>
          {formatBytes(drive.storageUsedBytes)} used · cache {formatBytes(drive.cacheUsedBytes)} /{" "}
          {formatBytes(drive.cacheLimitBytes)}
        </span>
      )}
      <Button size="sm" variant="ghost" onClick={() => lock.mutate()}>
        Lock now
      </Button>
    </footer>
  );
}
