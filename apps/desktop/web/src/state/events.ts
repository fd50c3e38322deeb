import type { QueryClient } from "@tanstack/react-query";
import type { Backend } from "../backend/Backend";
import type { TransferDto } from "../backend/schemas";
import { QueryKeys } from "./queryClient";
import { useCompletedTransfers, useSessionStore } from "./stores";

/** What a progress event changes of a transfer the list already shows: its state and bytes. The
 *  event carries nothing else (no file, no priority), so the rest is kept. */
function withProgress(shown: TransferDto, event: TransferDto): TransferDto {
  return {
    ...shown,
    status: event.status,
    bytesCompleted: event.bytesCompleted,
    bytesTotal: event.bytesTotal,
  };
}

/** Applies the core's three pushed events to the cache; returns the function that ends the
 *  three subscriptions. */
export function subscribeCacheEvents(backend: Backend, client: QueryClient): () => void {
  const ends = [
    backend.onLockStateChanged(({ unlocked }) => {
      useSessionStore.getState().setUnlocked(unlocked);
      void client.invalidateQueries({ queryKey: QueryKeys.driveStatus });
    }),
    backend.onSyncStatusChanged((status) => client.setQueryData(QueryKeys.syncStatus, status)),
    backend.onTransferProgress((event) => {
      const list = client.getQueryData<TransferDto[]>(QueryKeys.transfers);
      const shown = list?.find((t) => t.id === event.id);
      const transfer = shown ? withProgress(shown, event) : event;
      if (shown) {
        client.setQueryData<TransferDto[]>(QueryKeys.transfers, (current) =>
          current?.map((t) => (t.id === event.id ? transfer : t)),
        );
      }
      if (event.status === "complete") {
        useCompletedTransfers.getState().record(transfer, Date.now());
        // What the drive holds where has changed: the status bar's figures are read again.
        void client.invalidateQueries({ queryKey: QueryKeys.driveStatus });
      }
    }),
  ];
  return () => ends.forEach((end) => end());
}
