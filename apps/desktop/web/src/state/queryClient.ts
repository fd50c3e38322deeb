import { QueryClient } from "@tanstack/react-query";

export function createQueryClient(): QueryClient {
  return new QueryClient({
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
