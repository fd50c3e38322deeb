import type { QueryClient } from "@tanstack/react-query";
import type { Backend } from "../backend/Backend";
import type { TransferDto } from "../backend/schemas";
import { QueryKeys } from "./queryClient";
import { useSessionStore } from "./stores";

/** Applies the core's three pushed events to the cache; returns the function that ends the
 *  three subscriptions. */
export function subscribeCacheEvents(backend: Backend, client: QueryClient): () => void {
  const ends = [
    backend.onLockStateChanged(({ unlocked }) => {
      useSessionStore.getState().setUnlocked(unlocked);
      void client.invalidateQueries({ queryKey: QueryKeys.driveStatus });
    }),
    backend.onSyncStatusChanged((status) => client.setQueryData(QueryKeys.syncStatus, status)),
    backend.onTransferProgress((transfer) =>
      client.setQueryData<TransferDto[]>(QueryKeys.transfers, (list) =>
        list?.map((t) => (t.id === transfer.id ? transfer : t)),
      ),
    ),
  ];
  return () => ends.forEach((end) => end());
}
