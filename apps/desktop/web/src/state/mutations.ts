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

/** How a screen takes the failures of a mutation. */
export interface MutationOptions {
  /** The screen shows the failure itself, where it happened (in its open dialog, beside a
   *  field); otherwise the failure is shown as an error notice titled by the mutation. */
  inline?: boolean;
}

/** What the query cache reads to show a failure nobody shows inline (queryClient.ts). */
export interface FailureMeta extends Record<string, unknown> {
  failureTitle: string;
  inline: boolean;
}

/** A mutation that passes its arguments through to one backend method unchanged and, after a
 *  success, lets `after` update the cache. A failure changes nothing and is not retried; it is
 *  never silent: unless the screen shows it inline, it becomes an error notice `failureTitle`. */
function useBackendMutation<K extends keyof Backend>(
  method: K,
  failureTitle: string,
  after?: (client: QueryClient, result: Method<K>["result"]) => unknown,
  options: MutationOptions = {},
) {
  const backend = useBackend();
  const client = useQueryClient();
  const meta: FailureMeta = { failureTitle, inline: options.inline ?? false };
  return useMutation<Method<K>["result"], TxError, Method<K>["args"]>({
    mutationFn: (args) =>
      (backend[method] as (a: unknown) => Promise<Method<K>["result"]>).call(backend, args),
    onSuccess: after ? (result) => after(client, result) : undefined,
    meta,
  });
}
type Opts = MutationOptions | undefined;

const storeStatus = (client: QueryClient, status: DriveStatusDto) => {
  useSessionStore.getState().setUnlocked(status.unlocked);
  client.setQueryData(QueryKeys.driveStatus, status);
};
const invalidate = (client: QueryClient, ...keys: (readonly unknown[])[]) =>
  Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey })));
// A change of the tree or of a file's content changes what the drive holds: the listings, the
// queue and the status bar's figures.
const invalidateNodes = (client: QueryClient) =>
  invalidate(client, QueryKeys.nodesAll, QueryKeys.transfers, QueryKeys.driveStatus);

export const useCreateDrive = () => useBackendMutation("driveCreate", "Could not create the drive", storeStatus, { inline: true });
export const useUnlockDrive = () => useBackendMutation("driveUnlock", "Could not unlock", storeStatus, { inline: true });
export const useLockDrive = () =>
  useBackendMutation("driveLock", "Could not lock the drive", (client) => {
    useSessionStore.getState().setUnlocked(false);
    return invalidate(client, QueryKeys.driveStatus);
  });
export const usePassphraseStrength = () =>
  // A failed rating only hides the strength line.
  useBackendMutation("passphraseStrength", "Could not rate the passphrase", undefined, { inline: true });

export const useCreateFolder = (o?: Opts) => useBackendMutation("nodesCreateFolder", "Could not create the folder", invalidateNodes, o);
export const useRenameNode = (o?: Opts) => useBackendMutation("nodesRename", "Could not rename", invalidateNodes, o);
export const useMoveNodes = (o?: Opts) => useBackendMutation("nodesMove", "Could not move", invalidateNodes, o);
export const useTrashNodes = (o?: Opts) => useBackendMutation("nodesTrash", "Could not move to the trash", invalidateNodes, o);
export const useRestoreNodes = (o?: Opts) => useBackendMutation("nodesRestore", "Could not restore", invalidateNodes, o);
export const useDeleteNodesPermanently = (o?: Opts) =>
  useBackendMutation("nodesDeletePermanent", "Could not delete permanently", invalidateNodes, o);
export const useSetFavourite = (o?: Opts) => useBackendMutation("nodesSetFavourite", "Could not change the favourite", invalidateNodes, o);
export const useSetPinned = (o?: Opts) => useBackendMutation("nodesSetPinned", "Could not change the offline pin", invalidateNodes, o);
export const useImportFiles = (o?: Opts) => useBackendMutation("nodesImport", "Could not import", invalidateNodes, o);
export const useExportNode = (o?: Opts) => useBackendMutation("nodesExport", "Could not export", undefined, o);
export const useRestoreVersion = (nodeId: string) =>
  useBackendMutation("versionsRestore", "Could not restore the version", (client) =>
    invalidate(client, QueryKeys.versions(nodeId), QueryKeys.nodesAll, QueryKeys.driveStatus),
  );

const invalidateTransfers = (client: QueryClient) => invalidate(client, QueryKeys.transfers);
export const usePauseTransfer = () => useBackendMutation("transfersPause", "Could not pause the transfer", invalidateTransfers);
export const useResumeTransfer = () => useBackendMutation("transfersResume", "Could not resume the transfer", invalidateTransfers);
export const useCancelTransfer = () => useBackendMutation("transfersCancel", "Could not cancel the transfer", invalidateTransfers);
export const useResolveConflict = (o?: Opts) =>
  useBackendMutation(
    "conflictsResolve",
    "Could not resolve the conflict",
    (client) => invalidate(client, QueryKeys.conflicts, QueryKeys.nodesAll),
    o,
  );

const invalidateProviders = (client: QueryClient) => invalidate(client, QueryKeys.providers);
export const useAddProvider = (o?: Opts) => useBackendMutation("providersAdd", "Could not add the provider", invalidateProviders, o);
export const useRemoveProvider = (o?: Opts) => useBackendMutation("providersRemove", "Could not remove the provider", invalidateProviders, o);
export const useSetPrimaryProvider = () =>
  useBackendMutation("providersSetPrimary", "Could not make the provider primary", invalidateProviders);
export const useTestProvider = (o?: Opts) =>
  useBackendMutation("providersTest", "Could not test the provider", invalidateProviders, o);

const invalidateShares = (client: QueryClient) => invalidate(client, QueryKeys.shares);
export const useCreateShare = () => useBackendMutation("shareCreate", "Could not share", invalidateShares, { inline: true });
export const useInspectInvitation = () =>
  useBackendMutation("shareInspect", "Could not read the invitation", undefined, { inline: true });
export const useAcceptShare = () => useBackendMutation("shareAccept", "Could not accept the invitation", invalidateShares, { inline: true });
export const useRevokeShare = () => useBackendMutation("shareRevoke", "Could not revoke the share", invalidateShares, { inline: true });

const invalidateDevices = (client: QueryClient) => invalidate(client, QueryKeys.devices);
export const useStartPairing = () => useBackendMutation("pairingStart", "Could not start pairing", undefined, { inline: true });
export const usePreviewPairing = () =>
  useBackendMutation("pairingPreview", "Could not read the pairing response", undefined, { inline: true });
export const useCompletePairing = () =>
  useBackendMutation("pairingComplete", "Could not pair the device", invalidateDevices, { inline: true });
export const useRevokeDevice = () => useBackendMutation("devicesRevoke", "Could not revoke the device", invalidateDevices);

export const useVerifyAudit = () => useBackendMutation("auditVerify", "Could not verify the audit log");
export const useSaveSettings = (o?: Opts) =>
  useBackendMutation(
    "settingsSet",
    "Could not save the settings",
    (client, settings) => client.setQueryData(QueryKeys.settings, settings),
    o,
  );
export const useCreateBackup = () => useBackendMutation("backupCreate", "Could not create the backup", undefined, { inline: true });
export const useRestoreBackup = () => useBackendMutation("backupRestore", "Could not restore the backup", undefined, { inline: true });
export const useCreateRecoveryPackage = () =>
  useBackendMutation("recoveryCreate", "Could not create the recovery package", undefined, { inline: true });
