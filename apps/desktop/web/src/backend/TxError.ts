import { type ErrorReport, ErrorReportSchema } from "./schemas";

/** The interface's only error type: every backend failure arrives as one. */
export class TxError extends Error {
  readonly report: ErrorReport;

  constructor(report: ErrorReport) {
    super(report.message);
    this.name = "TxError";
    this.report = report;
  }
}

function describe(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  return JSON.stringify(value) ?? String(value);
}

export const FALLBACK_ACTION = "Try again; if it persists, export diagnostics from Settings.";

/** Turns any failure value into a TxError: a core error report as it is, anything else (the
 *  shell's plain-text refusals, a thrown error, a schema mismatch) as an "internal" report. */
export function toTxError(value: unknown): TxError {
  if (value instanceof TxError) return value;
  const parsed = ErrorReportSchema.safeParse(value);
  if (parsed.success) return new TxError(parsed.data);
  return new TxError({
    code: "internal",
    message: describe(value),
    detail: "",
    severity: "error",
    retryable: false,
    recommendedAction: FALLBACK_ACTION,
    correlationId: "",
  });
}

/** The message to show for a failure: the report's for a TxError (the core writes it from the
 *  shared message table, by code and detail), else the error's own. */
export function errorMessage(error: unknown): string {
  if (error instanceof TxError) return error.report.message;
  if (error instanceof Error) return error.message;
  return String(error);
}
