import { useRef } from "react";
import { type Toast, useToastStore } from "../state/stores";
import { joinClasses } from "./format";
import { CloseIcon } from "./icons";

const KINDS: Record<Toast["kind"], string> = {
  success: "border-green-300 bg-green-50 text-green-900",
  error: "border-red-300 bg-red-50 text-red-900",
  info: "border-ink-200 bg-white text-ink-900",
};

const SWIPE_DISMISS_PX = 80;

function ToastItem({ toast }: { toast: Toast }) {
  const dismiss = useToastStore((s) => s.dismiss);
  const startX = useRef<number | null>(null);
  return (
    <li
      role={toast.kind === "error" ? "alert" : undefined}
      className={joinClasses("rounded-md border p-3 shadow-md", KINDS[toast.kind])}
      onPointerDown={(e) => (startX.current = e.clientX)}
      onPointerUp={(e) => {
        if (startX.current !== null && e.clientX - startX.current > SWIPE_DISMISS_PX) dismiss(toast.id);
        startX.current = null;
      }}
    >
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium">{toast.title}</p>
          {toast.description && <p className="text-xs">{toast.description}</p>}
          {toast.detail && <p className="mt-0.5 break-words text-[11px] opacity-75">Details: {toast.detail}</p>}
          {toast.action && (
            <button
              type="button"
              onClick={() => {
                dismiss(toast.id);
                toast.action!.run();
              }}
              className="mt-1 rounded text-xs font-semibold underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-400"
            >
              {toast.action.label}
            </button>
          )}
        </div>
        <button
          type="button"
          aria-label="Dismiss"
          onClick={() => dismiss(toast.id)}
          className="rounded p-0.5 opacity-60 hover:opacity-100 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-400"
        >
          <CloseIcon />
        </button>
      </div>
    </li>
  );
}

/** The notices of the toast store, bottom right; each leaves on its own timer or a swipe right. */
export function ToastViewport() {
  const toasts = useToastStore((s) => s.toasts);
  return (
    <ol aria-live="polite" className="fixed bottom-4 right-4 z-50 flex w-80 flex-col gap-2">
      {toasts.map((t) => (
        <ToastItem key={t.id} toast={t} />
      ))}
    </ol>
  );
}
