import { MutationCache, QueryClient } from "@tanstack/react-query";
import { toastFailure } from "../kit/errors";
import type { FailureMeta } from "./mutations";

/** Every failed change the screen does not show itself becomes an error notice: no failure
 *  passes in silence, whichever screen started it and whether or not it is still open. */
export function showUnhandledFailure(error: unknown, meta: Record<string, unknown> | undefined) {
  const failure = meta as FailureMeta | undefined;
  if (!failure || failure.inline) return;
  toastFailure(failure.failureTitle, error);
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    mutationCache: new MutationCache({
      onError: (error, _variables, _context, mutation) => showUnhandledFailure(error, mutation.options.meta),
    }),
    defaultOptions: {
      queries: {
        retry: 1,
        retryDelay: 1000,
        refetchOnWindowFocus: false,
        staleTime: 10_000,
        gcTime: 5 * 60_000,
      },
      mutations: { retry: 0 },
    },
  });
}

export const QueryKeys = {
  driveStatus: ["drive", "status"] as const,
  nodesAll: ["nodes"] as const,
  nodes: (parentId?: string) => ["nodes", "list", parentId ?? "root"] as const,
  trash: ["nodes", "trash"] as const,
  search: (query: string) => ["nodes", "search", query] as const,
  nodePath: (nodeId?: string) => ["nodes", "path", nodeId ?? "root"] as const,
  versions: (nodeId: string) => ["versions", nodeId] as const,
  transfers: ["transfers"] as const,
  conflicts: ["conflicts"] as const,
  providers: ["providers"] as const,
  syncStatus: ["sync", "status"] as const,
  devices: ["devices"] as const,
  shares: ["shares"] as const,
  sharingKey: ["sharingKey"] as const,
  audit: (beforeId?: string) => ["audit", beforeId ?? "start"] as const,
  settings: ["settings"] as const,
};
