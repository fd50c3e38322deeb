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

/** The non-empty groups with their transfers in list order. */
export function groupTransfers(list: readonly TransferDto[]) {
  return TRANSFER_GROUPS.map((group) => ({
    title: group.title,
    transfers: list.filter((t) => group.statuses.includes(t.status)),
  })).filter((group) => group.transfers.length > 0);
}

export const directionLabel = (direction: TransferDto["direction"]): string => TRANSFER_DIRECTION_LABELS[direction];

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
