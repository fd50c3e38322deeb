import { wordsFor } from "../../backend/messages";
import { TRANSFER_DIRECTION_LABELS } from "../../kit/labels";
import type { TransferDto } from "../../backend/schemas";

type TransferStatus = TransferDto["status"];

/** What the user reads about a failed transfer, by the error code it failed with: the words of
 *  the shared message table; a code the table does not know reads "Try again.". */
export function recommendedAction(code: string): string {
  const words = wordsFor(code, "");
  return words ? `${words.message} ${words.action}` : "Try again.";
}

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

export const directionLabel = (direction: TransferDto["direction"]): string => TRANSFER_DIRECTION_LABELS[direction];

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
