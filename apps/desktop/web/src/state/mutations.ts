import { type QueryClient, useMutation, useQueryClient } from "@tanstack/react-query";
import type { Backend } from "../backend/Backend";
import { useBackend } from "../backend/context";
import type { DriveStatusDto } from "../backend/schemas";
import type { TxError } from "../backend/TxError";
import { QueryKeys } from "./queryClient";
import { useSessionStore } from "./stores";

type Method<K extends keyof Backend> = Backend[K] extends (...args: infer A) => Promise<infer R>
  ? { args: A extends [infer First, ...unknown[]] ? First : void; result: R }
  : never;

/** A mutation that passes its arguments through to one backend method unchanged and, after a
 *  success, lets `after` update the cache. A failure changes nothing and is not retried. */
function useBackendMutation<K extends keyof Backend>(
  method: K,
  after?: (client: QueryClient, result: Method<K>["result"]) => unknown,
) {
  const backend = useBackend();
  const client = useQueryClient();
  return useMutation<Method<K>["result"], TxError, Method<K>["args"]>({
    mutationFn: (args) =>
      (backend[method] as (a: unknown) => Promise<Method<K>["result"]>).call(backend, args),
    onSuccess: after ? (result) => after(client, result) : undefined,
  });
}

const storeStatus = (client: QueryClient, status: DriveStatusDto) => {
  useSessionStore.getState().setUnlocked(status.unlocked);
  client.setQueryData(QueryKeys.driveStatus, status);
};
const invalidate = (client: QueryClient, ...keys: (readonly unknown[])[]) =>
  Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey })));
const invalidateNodes = (client: QueryClient) =>
  invalidate(client, QueryKeys.nodesAll, QueryKeys.transfers);

export const useCreateDrive = () => useBackendMutation("driveCreate", storeStatus);
export const useUnlockDrive = () => useBackendMutation("driveUnlock", storeStatus);
export const useLockDrive = () =>
  useBackendMutation("driveLock", (client) => {
    useSessionStore.getState().setUnlocked(false);
    return invalidate(client, QueryKeys.driveStatus);
  });
export const usePassphraseStrength = () => useBackendMutation("passphraseStrength");

export const useCreateFolder = () => useBackendMutation("nodesCreateFolder", invalidateNodes);
export const useRenameNode = () => useBackendMutation("nodesRename", invalidateNodes);
export const useMoveNodes = () => useBackendMutation("nodesMove", invalidateNodes);
export const useTrashNodes = () => useBackendMutation("nodesTrash", invalidateNodes);
export const useRestoreNodes = () => useBackendMutation("nodesRestore", invalidateNodes);
export const useDeleteNodesPermanently = () =>
  useBackendMutation("nodesDeletePermanent", invalidateNodes);
export const useSetFavourite = () => useBackendMutation("nodesSetFavourite", invalidateNodes);
export const useSetPinned = () => useBackendMutation("nodesSetPinned", invalidateNodes);
export const useImportFiles = () => useBackendMutation("nodesImport", invalidateNodes);
export const useExportNode = () => useBackendMutation("nodesExport");
export const useRestoreVersion = (nodeId: string) =>
  useBackendMutation("versionsRestore", (client) =>
    invalidate(client, QueryKeys.versions(nodeId), QueryKeys.nodesAll),
  );

const invalidateTransfers = (client: QueryClient) => invalidate(client, QueryKeys.transfers);
export const usePauseTransfer = () => useBackendMutation("transfersPause", invalidateTransfers);
export const useResumeTransfer = () => useBackendMutation("transfersResume", invalidateTransfers);
export const useCancelTransfer = () => useBackendMutation("transfersCancel", invalidateTransfers);
export const useResolveConflict = () =>
  useBackendMutation("conflictsResolve", (client) =>
    invalidate(client, QueryKeys.conflicts, QueryKeys.nodesAll),
  );

const invalidateProviders = (client: QueryClient) => invalidate(client, QueryKeys.providers);
export const useAddProvider = () => useBackendMutation("providersAdd", invalidateProviders);
export const useRemoveProvider = () => useBackendMutation("providersRemove", invalidateProviders);
export const useSetPrimaryProvider = () =>
  useBackendMutation("providersSetPrimary", invalidateProviders);
export const useTestProvider = () => useBackendMutation("providersTest");

const invalidateShares = (client: QueryClient) => invalidate(client, QueryKeys.shares);
export const useCreateShare = () => useBackendMutation("shareCreate", invalidateShares);
export const useInspectInvitation = () => useBackendMutation("shareInspect");
export const useAcceptShare = () => useBackendMutation("shareAccept", invalidateShares);
export const useRevokeShare = () => useBackendMutation("shareRevoke", invalidateShares);

const invalidateDevices = (client: QueryClient) => invalidate(client, QueryKeys.devices);
export const useStartPairing = () => useBackendMutation("pairingStart");
export const usePreviewPairing = () => useBackendMutation("pairingPreview");
export const useCompletePairing = () => useBackendMutation("pairingComplete", invalidateDevices);
export const useRevokeDevice = () => useBackendMutation("devicesRevoke", invalidateDevices);

export const useVerifyAudit = () => useBackendMutation("auditVerify");
export const useSaveSettings = () =>
  useBackendMutation("settingsSet", (client, settings) =>
    client.setQueryData(QueryKeys.settings, settings),
  );
export const useCreateBackup = () => useBackendMutation("backupCreate");
export const useRestoreBackup = () => useBackendMutation("backupRestore");
export const useCreateRecoveryPackage = () => useBackendMutation("recoveryCreate");
