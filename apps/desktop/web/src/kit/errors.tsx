import type { ReactNode } from "react";
import { TxError } from "../backend/TxError";
import { useToastStore } from "../state/stores";
import { joinClasses } from "./format";

/** What a user reads of a failure: the report's message, what to do about it, and its detail
 *  (the cause in the provider's words, or the code to quote when asking for help). */
export interface FailureText {
  message: string;
  action?: string;
  detail?: string;
}

export function failureText(error: unknown): FailureText {
  if (error instanceof TxError) {
    const { message, recommendedAction, detail } = error.report;
    return {
      message,
      ...(recommendedAction ? { action: recommendedAction } : {}),
      ...(detail ? { detail } : {}),
    };
  }
  if (error instanceof Error) return { message: error.message };
  return { message: String(error) };
}

/** One line of the failure for a toast: the message and what to do. */
export function failureLine(error: unknown): string {
  const text = failureText(error);
  return text.action ? `${text.message} ${text.action}` : text.message;
}

/** A failure beside the field it concerns: the message and what to do on one line, the detail
 *  below it. */
export function FieldFailure({ error }: { error: unknown }) {
  const text = failureText(error);
  return (
    <>
      <p>{failureLine(error)}</p>
      {text.detail && <p className="break-words opacity-80">Details: {text.detail}</p>}
    </>
  );
}

/** A failure shown where it happened (in a dialog, beside a field or a section). */
export function ErrorNotice({ error, className }: { error: unknown; className?: string }) {
  const text = failureText(error);
  return (
    <div role="alert" className={joinClasses("flex flex-col gap-0.5 text-sm text-red-700 dark:text-red-300", className)}>
      <p className="font-medium">{text.message}</p>
      {text.action && <p>{text.action}</p>}
      {text.detail && <p className="break-words text-xs text-red-600/80 dark:text-red-300/80">Details: {text.detail}</p>}
    </div>
  );
}

/** A failure whose dialog has already closed, or that has no place of its own on the screen. */
export function toastFailure(title: ReactNode, error: unknown, action?: { label: string; run: () => void }) {
  const text = failureText(error);
  useToastStore.getState().push({
    kind: "error",
    title,
    description: failureLine(error),
    ...(text.detail ? { detail: text.detail } : {}),
    ...(action ? { action } : {}),
  });
}

/** In place of a list that could not be read: says so (an empty list would claim there is
 *  nothing), with why and a way to try again. */
export function LoadFailure({ title, error, onRetry }: { title: string; error: unknown; onRetry: () => void }) {
  return (
    <div className="flex flex-col items-center gap-3 rounded-lg border border-dashed border-red-300 p-8 text-center dark:border-red-800">
      <p className="text-sm font-medium">{title}</p>
      <ErrorNotice error={error} className="items-center" />
      <button
        type="button"
        onClick={onRetry}
        className="rounded-md bg-ink-100 px-3 py-1.5 text-sm font-medium hover:bg-ink-200 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ink-400 dark:bg-ink-800"
      >
        Try again
      </button>
    </div>
  );
}
