import { expect, it } from "vitest";
import { MockBackend } from "../backend/mock/MockBackend";
import type { TransferDto } from "../backend/schemas";
import { subscribeCacheEvents } from "./events";
import { QueryKeys, createQueryClient } from "./queryClient";
import { useCompletedTransfers, useSessionStore } from "./stores";

it("applies the three pushed events to the cache and stops after the end", () => {
  const mock = new MockBackend({ fresh: false });
  mock.dispose();
  const client = createQueryClient();
  const [a, b] = mock.state.transfers as [TransferDto, TransferDto];
  const end = subscribeCacheEvents(mock, client);

  // No cached list: nothing happens, nothing is added.
  mock.emitter.transfer.emit({ ...a, bytesCompleted: 1 });
  expect(client.getQueryData(QueryKeys.transfers)).toBeUndefined();

  client.setQueryData(QueryKeys.transfers, [a]);
  mock.emitter.transfer.emit({ ...a, bytesCompleted: 9 });
  mock.emitter.transfer.emit({ ...b, bytesCompleted: 9 });
  expect(client.getQueryData(QueryKeys.transfers)).toEqual([{ ...a, bytesCompleted: 9 }]);

  const sync = {
    state: "syncing" as const,
    pendingUploads: 1,
    pendingDownloads: 0,
    conflicts: 0,
    integrityFailures: 0,
    warnings: [],
    journalGaps: [],
  };
  mock.emitter.sync.emit(sync);
  expect(client.getQueryData(QueryKeys.syncStatus)).toEqual(sync);

  client.setQueryData(QueryKeys.driveStatus, { unlocked: true });
  useSessionStore.getState().setUnlocked(true);
  mock.emitter.lock.emit({ unlocked: false });
  expect(useSessionStore.getState().unlocked).toBe(false);
  expect(client.getQueryState(QueryKeys.driveStatus)?.isInvalidated).toBe(true);

  end();
  mock.emitter.sync.emit({ ...sync, state: "idle" });
  expect(client.getQueryData(QueryKeys.syncStatus)).toEqual(sync);
});

it("keeps what a progress event does not carry, and records a completion", () => {
  const mock = new MockBackend({ fresh: false });
  mock.dispose();
  const client = createQueryClient();
  useCompletedTransfers.setState({ completed: [] });
  const end = subscribeCacheEvents(mock, client);
  const listed: TransferDto = {
    id: "0b6d1f1e-8a7c-4b59-9f3e-2f8a5d6c7b10",
    direction: "upload",
    status: "running",
    priority: 0,
    bytesTotal: 100,
    bytesCompleted: 10,
    retryCount: 2,
    createdAt: 50,
    nodeId: "5c1e1a52-3d4b-4e6f-8a9b-0c1d2e3f4a5b",
    fileName: "report.pdf",
    part: "chunk",
    chunkIndex: 0,
    chunkCount: 3,
  };
  client.setQueryData(QueryKeys.transfers, [listed]);
  client.setQueryData(QueryKeys.driveStatus, { unlocked: true });
  // What the core's progress event holds: no file, and zeros where it knows nothing.
  const event: TransferDto = { ...listed, priority: 0, retryCount: 0, createdAt: 0, bytesCompleted: 60 };
  delete event.fileName;
  delete event.part;

  mock.emitter.transfer.emit(event);
  expect(client.getQueryData(QueryKeys.transfers)).toEqual([{ ...listed, bytesCompleted: 60 }]);
  expect(useCompletedTransfers.getState().completed).toEqual([]);
  expect(client.getQueryState(QueryKeys.driveStatus)?.isInvalidated).toBe(false);

  mock.emitter.transfer.emit({ ...event, status: "complete", bytesCompleted: 100 });
  const done = { ...listed, status: "complete" as const, bytesCompleted: 100 };
  expect(client.getQueryData(QueryKeys.transfers)).toEqual([done]);
  expect(useCompletedTransfers.getState().completed.map((c) => c.transfer)).toEqual([done]);
  expect(client.getQueryState(QueryKeys.driveStatus)?.isInvalidated).toBe(true);

  // A completion of a transfer the list never showed is recorded as the event tells it.
  const unseen = { ...event, id: "7d2c1b0a-9e8f-4a6b-8c5d-4e3f2a1b0c9d", status: "complete" as const };
  mock.emitter.transfer.emit(unseen);
  expect(useCompletedTransfers.getState().completed.map((c) => c.transfer.id)).toEqual([listed.id, unseen.id]);
  end();
});
