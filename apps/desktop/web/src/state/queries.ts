import { useQuery } from "@tanstack/react-query";
import { useBackend } from "../backend/context";
import type { TxError } from "../backend/TxError";
import { QueryKeys } from "./queryClient";

// Query hooks: each reads the backend under its fixed key. Failures are TxErrors.

export function useDriveStatus(options: { retryWhileFailing?: number } = {}) {
  const backend = useBackend();
  return useQuery<Awaited<ReturnType<typeof backend.driveStatus>>, TxError>({
    queryKey: QueryKeys.driveStatus,
    queryFn: () => backend.driveStatus(),
    ...(options.retryWhileFailing
      ? {
          refetchInterval: (query) =>
            query.state.status === "error" ? options.retryWhileFailing! : false,
        }
      : {}),
  });
}

export function useNodes(parentId?: string) {
  const backend = useBackend();
  return useQuery({
    queryKey: QueryKeys.nodes(parentId),
    queryFn: () => backend.nodesList(parentId === undefined ? {} : { parentId }),
  });
}

export function useTrash() {
  const backend = useBackend();
  return useQuery({ queryKey: QueryKeys.trash, queryFn: () => backend.trashList() });
}

export function useNodePath(nodeId?: string) {
  const backend = useBackend();
  return useQuery({
    queryKey: QueryKeys.nodePath(nodeId),
    queryFn: () => backend.nodesPath({ nodeId: nodeId! }),
    enabled: nodeId !== undefined,
  });
}

export function useSearch(query: string, enabled: boolean) {
  const backend = useBackend();
  return useQuery({
    queryKey: QueryKeys.search(query),
    queryFn: () => backend.searchQuery({ query }),
    enabled,
  });
}

export function useVersions(nodeId: string) {
  const backend = useBackend();
  return useQuery({
    queryKey: QueryKeys.versions(nodeId),
    queryFn: () => backend.versionsList({ nodeId }),
  });
}

export function useTransfers() {
  const backend = useBackend();
  return useQuery({
    queryKey: QueryKeys.transfers,
    queryFn: () => backend.transfersList(),
    refetchInterval: 2000,
  });
}

/** The open conflicts: the core also lists resolved ones, which need no review and would
 *  otherwise stay on the page and in the sidebar's count. */
export function useConflicts() {
  const backend = useBackend();
  return useQuery({
    queryKey: QueryKeys.conflicts,
    queryFn: () => backend.conflictsList(),
    select: (list) => list.filter((c) => c.resolvedAt === undefined),
  });
}

export function useSyncStatus() {
  const backend = useBackend();
  return useQuery({
    queryKey: QueryKeys.syncStatus,
    queryFn: () => backend.syncStatus(),
    refetchInterval: 5000,
  });
}

export function useProviders() {
  const backend = useBackend();
  return useQuery({ queryKey: QueryKeys.providers, queryFn: () => backend.providersList() });
}

export function useShares() {
  const backend = useBackend();
  return useQuery({ queryKey: QueryKeys.shares, queryFn: () => backend.sharesList() });
}

/** This device's own key for others to share with; it changes only with the device. */
export function useSharingKey() {
  const backend = useBackend();
  return useQuery({
    queryKey: QueryKeys.sharingKey,
    queryFn: () => backend.sharingKey(),
    staleTime: Infinity,
  });
}

export function useDevices() {
  const backend = useBackend();
  return useQuery({ queryKey: QueryKeys.devices, queryFn: () => backend.devicesList() });
}

/** The key leaves the limit out: callers with the same beforeId share one entry. */
export function useAuditLog(limit = 50, beforeId?: string) {
  const backend = useBackend();
  return useQuery({
    queryKey: QueryKeys.audit(beforeId),
    queryFn: () => backend.auditList(beforeId === undefined ? { limit } : { limit, beforeId }),
  });
}

export function useSettings() {
  const backend = useBackend();
  return useQuery({ queryKey: QueryKeys.settings, queryFn: () => backend.settingsGet() });
}
