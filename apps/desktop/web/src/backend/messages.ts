// The words a user reads for a failure: the same table the core builds its reports from
// (apps/desktop/shared/error_messages.json), so the mock and the window's own checks speak as
// the core does.
import table from "../../../shared/error_messages.json";
import type { ErrorReport } from "./schemas";

export interface MessageRow {
  code: string;
  detail: string;
  message: string;
  action?: string;
}

export const MESSAGE_ROWS: readonly MessageRow[] = table;

export interface Words {
  message: string;
  action: string;
}

/** True when `detail` is `prefix` itself or begins with it followed by ":". */
const leads = (prefix: string, detail: string) =>
  detail.startsWith(prefix) && (detail.length === prefix.length || detail[prefix.length] === ":");

/** The words of a code and detail, found as the core finds them: the row of exactly that pair;
 *  else, of the code's rows whose detail leads `detail` up to a colon, the longest; else the
 *  code's own row. An empty action comes from the code's own row. Unknown codes have none. */
export function wordsFor(code: string, detail: string): Words | undefined {
  let own: MessageRow | undefined;
  let best: MessageRow | undefined;
  for (const row of MESSAGE_ROWS) {
    if (row.code !== code) continue;
    if (row.detail === "") own = row;
    else if (detail !== "" && leads(row.detail, detail) && (!best || row.detail.length > best.detail.length)) best = row;
  }
  const chosen = best ?? own;
  if (!chosen) return undefined;
  return { message: chosen.message, action: chosen.action || own?.action || "" };
}

const SEVERITY: Record<string, ErrorReport["severity"]> = {
  drive_corrupt: "critical",
  object_integrity_failed: "critical",
  device_revoked: "critical",
  backup_integrity_failed: "critical",
  provider_unavailable: "warning",
  transfer_interrupted: "warning",
  cache_full: "warning",
  network_denied: "warning",
  transfer_cancelled: "info",
  conflict_detected: "info",
};
const RETRYABLE = new Set(["provider_unavailable", "transfer_interrupted", "network_denied", "internal", "keyring_unavailable"]);

/** A report as the core would send it for `code` and `detail`, for the mock backend. */
export function reportFor(code: string, detail: string, correlationId: string): ErrorReport {
  const words = wordsFor(code, detail) ?? wordsFor("internal", "")!;
  return {
    code,
    message: words.message,
    detail,
    severity: SEVERITY[code] ?? "error",
    retryable: RETRYABLE.has(code),
    recommendedAction: words.action,
    correlationId,
  };
}
