import type { ReactNode } from "react";
import { joinClasses } from "./format";

type Tone = "neutral" | "info" | "warning" | "critical" | "success";

const TONES: Record<Tone, string> = {
  neutral: "bg-ink-100 text-ink-700 dark:bg-ink-800 dark:text-ink-200",
  info: "bg-accent-500/15 text-accent-700 dark:text-accent-300",
  warning: "bg-amber-100 text-amber-800 dark:bg-amber-900/40 dark:text-amber-200",
  critical: "bg-red-100 text-red-800 dark:bg-red-900/40 dark:text-red-200",
  success: "bg-green-100 text-green-800 dark:bg-green-900/40 dark:text-green-200",
};

export function Badge({ tone = "neutral", icon, children }: { tone?: Tone; icon?: ReactNode; children: ReactNode }) {
  return (
    <span
      data-tone={tone}
      className={joinClasses(
        "inline-flex items-center gap-1 whitespace-nowrap rounded-full px-2 py-0.5 text-xs font-medium",
        TONES[tone],
      )}
    >
      {icon && (
        <span aria-hidden="true" className="text-[0.875rem]">
          {icon}
        </span>
      )}
      {children}
    </span>
  );
}

export function EmptyState(props: { icon?: ReactNode; title: string; description?: string; action?: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-ink-200 p-12 text-center">
      {props.icon && <div className="text-[2rem] text-ink-400">{props.icon}</div>}
      <p className="text-sm font-medium">{props.title}</p>
      {props.description && <p className="max-w-sm text-sm text-ink-500">{props.description}</p>}
      {props.action}
    </div>
  );
}

export function progressPercent(value: number, max = 100): number {
  if (!(max > 0)) return 0;
  return Math.min(100, Math.max(0, (value / max) * 100));
}

export function ProgressBar({ value, max = 100, className }: { value: number; max?: number; className?: string }) {
  const percent = progressPercent(value, max);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
      className={joinClasses("h-2 w-full overflow-hidden rounded-full bg-ink-200 dark:bg-ink-800", className)}
    >
      <div className="h-full bg-accent-500 transition-[width]" style={{ width: `${percent}%` }} />
    </div>
  );
}

export function FingerprintChip({ value, className }: { value: string; className?: string }) {
  return (
    <code
      className={joinClasses(
        "rounded bg-ink-100 px-1.5 py-0.5 font-mono text-xs tracking-wider text-ink-700 dark:bg-ink-800 dark:text-ink-200",
        className,
      )}
    >
      {value}
    </code>
  );
}
