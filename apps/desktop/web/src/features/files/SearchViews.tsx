import type { ReactNode } from "react";
import type { ListedNodeDto } from "../../backend/schemas";
import { EmptyState, ProgressBar } from "../../kit/display";
import { LoadFailure } from "../../kit/errors";
import { formatBytes } from "../../kit/format";
import { ClipboardIcon, CloudOffIcon, StarIcon } from "../../kit/icons";
import { useDriveStatus, useSearch } from "../../state/queries";
import { NodeListView } from "./NodeListView";

export const RECENT_LIMIT = 50;

/** The live nodes of the drive, as the backend answers the empty search; one cache entry
 *  shared by the three views. */
function useLiveNodes() {
  return useSearch("", true);
}

function LiveNodesView(props: {
  title: string;
  pick: (nodes: ListedNodeDto[]) => ListedNodeDto[];
  empty: { icon: ReactNode; title: string; description: string };
  above?: ReactNode;
}) {
  const live = useLiveNodes();
  const nodes = props.pick(live.data ?? []);
  return (
    <section className="flex h-full min-h-0 flex-col gap-3">
      <h1 className="text-xl font-semibold">{props.title}</h1>
      {props.above}
      {live.isError ? (
        <LoadFailure title="The files could not be listed." error={live.error} onRetry={() => void live.refetch()} />
      ) : !live.isLoading && nodes.length === 0 ? (
        <EmptyState {...props.empty} />
      ) : (
        <NodeListView nodes={nodes} />
      )}
    </section>
  );
}

export function recentNodes(nodes: readonly ListedNodeDto[]): ListedNodeDto[] {
  return [...nodes].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, RECENT_LIMIT);
}

export function RecentView() {
  return (
    <LiveNodesView
      title="Recent"
      pick={recentNodes}
      empty={{ icon: <ClipboardIcon />, title: "Nothing recent", description: "Files you add or change will show up here." }}
    />
  );
}

export function FavouritesView() {
  return (
    <LiveNodesView
      title="Favourites"
      pick={(nodes) => nodes.filter((n) => n.favourite)}
      empty={{ icon: <StarIcon />, title: "No favourites yet", description: "Star a file or folder to pin it here." }}
    />
  );
}

function CacheMeter() {
  const drive = useDriveStatus().data;
  if (!drive) return null;
  return (
    <div className="flex flex-col gap-2 rounded-md border border-ink-200 p-3 text-sm dark:border-ink-800">
      <span>
        Cache: {formatBytes(drive.cacheUsedBytes)} of {formatBytes(drive.cacheLimitBytes)} used
      </span>
      <ProgressBar value={drive.cacheUsedBytes} max={drive.cacheLimitBytes} />
    </div>
  );
}

export function OfflineView() {
  return (
    <LiveNodesView
      title="Offline"
      above={<CacheMeter />}
      pick={(nodes) => nodes.filter((n) => n.pinnedOffline)}
      empty={{
        icon: <CloudOffIcon />,
        title: "Nothing pinned for offline",
        description: "Pin a file to keep a local copy even when it is not synced.",
      }}
    />
  );
}
