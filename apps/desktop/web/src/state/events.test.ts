import { expect, it } from "vitest";
import { MockBackend } from "../backend/mock/MockBackend";
import type { TransferDto } from "../backend/schemas";
import { subscribeCacheEvents } from "./events";
import { QueryKeys, createQueryClient } from "./queryClient";
import { useSessionStore } from "./stores";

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
