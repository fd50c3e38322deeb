import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { expect, it, vi } from "vitest";
import { BackendProvider } from "../backend/context";
import { MOCK_DEMO_PASSPHRASE, MockBackend } from "../backend/mock/MockBackend";
import { TxError } from "../backend/TxError";
import { useSetFavourite, useUnlockDrive } from "./mutations";
import { QueryKeys, createQueryClient } from "./queryClient";
import { useSessionStore } from "./stores";

function setup() {
  const mock = new MockBackend({ fresh: false });
  mock.dispose();
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <BackendProvider backend={mock}>
      <QueryClientProvider client={client}>{children}</QueryClientProvider>
    </BackendProvider>
  );
  return { mock, client, wrapper };
}

it("toggling a favourite marks every node query, the transfers and the drive's figures stale", async () => {
  const { mock, client, wrapper } = setup();
  const keys = [
    QueryKeys.nodes(),
    QueryKeys.nodes("p"),
    QueryKeys.trash,
    QueryKeys.search("x"),
    QueryKeys.nodePath("n"),
    QueryKeys.transfers,
    QueryKeys.driveStatus, // the status bar's usage
  ];
  const untouched = [QueryKeys.settings, QueryKeys.versions("n")];
  for (const key of [...keys, ...untouched]) client.setQueryData(key, []);
  const { result } = renderHook(() => useSetFavourite(), { wrapper });
  const node = [...mock.state.nodes.values()][0]!;
  await act(() => result.current.mutateAsync({ nodeId: node.id, favourite: true }));
  for (const key of keys) expect(client.getQueryState(key)?.isInvalidated, JSON.stringify(key)).toBe(true);
  for (const key of untouched) expect(client.getQueryState(key)?.isInvalidated).toBe(false);
});

it("unlocking stores the status and the session flag; a failure changes nothing", async () => {
  const { mock, client, wrapper } = setup();
  mock.state.unlocked = false;
  useSessionStore.getState().setUnlocked(false);
  const { result } = renderHook(() => useUnlockDrive(), { wrapper });
  const spy = vi.spyOn(mock, "driveUnlock");
  await act(() => result.current.mutateAsync({ passphrase: "wrong" }).catch(() => {}));
  await waitFor(() => expect(result.current.error).toBeInstanceOf(TxError));
  expect(spy).toHaveBeenCalledTimes(1); // not retried
  expect(client.getQueryData(QueryKeys.driveStatus)).toBeUndefined();
  expect(useSessionStore.getState().unlocked).toBe(false);

  await act(() => result.current.mutateAsync({ passphrase: MOCK_DEMO_PASSPHRASE }));
  expect(client.getQueryData(QueryKeys.driveStatus)).toMatchObject({ unlocked: true });
  expect(useSessionStore.getState().unlocked).toBe(true);
});
