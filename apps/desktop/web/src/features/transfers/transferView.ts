import type { TransferDto } from "../../backend/schemas";

type TransferStatus = TransferDto["status"];

/** What the user can do about a failed transfer, by the error code it failed with. */
export const RECOMMENDED_ACTIONS: Record<string, string> = {
  drive_locked: "Unlock the drive and try again.",
  invalid_passphrase: "Check the passphrase and try again.",
  drive_corrupt: "Restore from a backup or contact support channels.",
  provider_unavailable: "Check the connection; sync will retry automatically.",
  provider_authentication_failed: "Update the provider credentials in Providers.",
  provider_quota_exceeded: "Free space at the provider or switch providers.",
  object_not_found: "Run a verification pass from Settings.",
  object_integrity_failed: "Do not trust this copy; re-sync from a healthy device.",
  manifest_invalid: "Re-sync this file from a healthy device.",
  transfer_interrupted: "The transfer will resume automatically.",
  transfer_cancelled: "Start the transfer again if needed.",
  conflict_detected: "Open Conflicts and choose how to resolve.",
  device_revoked: "Pair this device again from a trusted device.",
  share_expired: "Ask the owner to share again.",
  share_invalid: "Ask the owner to send a fresh invitation.",
  permission_denied: "Ask the owner for the required permission.",
  storage_full: "Free disk space and try again.",
  cache_full: "Raise the cache limit or remove offline copies.",
  backup_integrity_failed: "Use a different backup file.",
  restore_failed: "The active drive is unchanged; check the archive and retry.",
  key_rotation_incomplete: "Reconnect all devices so rotation can finish.",
  network_denied: "Check the network connection.",
  unsupported_file_operation: "This operation cannot be applied here.",
  invalid_input: "Correct the highlighted input and retry.",
  internal: "Try again; if it persists, export diagnostics from Settings.",
};

export const recommendedAction = (code: string): string =>
  Object.hasOwn(RECOMMENDED_ACTIONS, code) ? RECOMMENDED_ACTIONS[code]! : "Try again.";

/** The groups of the transfers screen in display order; every status is in exactly one. */
export const TRANSFER_GROUPS: readonly { title: string; statuses: readonly TransferStatus[] }[] = [
  { title: "Active", statuses: ["running", "queued"] },
  {
    title: "Waiting",
    statuses: ["waiting_for_network", "waiting_for_unlock", "waiting_for_provider", "paused"],
  },
  { title: "Failed", statuses: ["failed"] },
  { title: "Complete", statuses: ["complete", "cancelled"] },
];

/** The non-empty groups with their transfers in list order; `complete`, when given, is the
 *  "Complete" group's (completedSince). */
export function groupTransfers(list: readonly TransferDto[], complete?: readonly TransferDto[]) {
  return TRANSFER_GROUPS.map((group) => ({
    title: group.title,
    transfers:
      group.title === "Complete" && complete !== undefined
        ? [...complete]
        : list.filter((t) => group.statuses.includes(t.status)),
  })).filter((group) => group.transfers.length > 0);
}

export function directionLabel(direction: TransferDto["direction"]): string {
  if (direction === "upload") return "Uploading";
  if (direction === "download") return "Downloading";
  return direction;
}

/** Which part of its file a transfer moves: "chunk 2 of 5" (counted from 1), "manifest", or
 *  nothing when the core could not tell. */
export function partLabel(t: TransferDto): string | undefined {
  if (t.part === "manifest") return "manifest";
  if (t.part === "chunk" && t.chunkIndex !== undefined && t.chunkCount !== undefined) {
    return `chunk ${t.chunkIndex + 1} of ${t.chunkCount}`;
  }
  return undefined;
}

/** The transfers of the "Complete" group: those the list still holds as complete or cancelled,
 *  then those that completed since `since` (ms) and have left the list, newest first. */
export function completedSince(
  list: readonly TransferDto[],
  completed: readonly { transfer: TransferDto; at: number }[],
  since: number,
): TransferDto[] {
  const listed = new Set(list.map((t) => t.id));
  const recent = completed
    .filter((c) => c.at >= since && !listed.has(c.transfer.id))
    .map((c) => c.transfer)
    .reverse();
  return [...list.filter((t) => t.status === "complete" || t.status === "cancelled"), ...recent];
}

/** The actions a card offers for a status; Resume and Retry both resume (which requeues a
 *  failed transfer afresh). */
export function transferActions(status: TransferStatus) {
  return {
    pause: status === "running",
    resume: status === "paused",
    retry: status === "failed",
    cancel: status !== "complete" && status !== "cancelled",
  };
}
