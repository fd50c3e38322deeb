import { type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode, type TextareaHTMLAttributes, forwardRef } from "react";
import { joinClasses } from "./format";

type Variant = "primary" | "secondary" | "ghost" | "danger";

const VARIANTS: Record<Variant, string> = {
  primary: "bg-accent-500 text-white hover:bg-accent-600 focus-visible:ring-accent-400",
  secondary:
    "bg-ink-100 text-ink-900 hover:bg-ink-200 focus-visible:ring-ink-400 dark:bg-ink-800 dark:text-ink-100",
  ghost: "bg-transparent text-ink-700 hover:bg-ink-100 focus-visible:ring-ink-400",
  // Off, a destructive button turns grey: faded red still reads as a live, dangerous action.
  danger:
    "bg-red-600 text-white hover:bg-red-700 focus-visible:ring-red-400 " +
    "disabled:bg-ink-200 disabled:text-ink-600 disabled:hover:bg-ink-200 " +
    "dark:disabled:bg-ink-800 dark:disabled:text-ink-300 dark:disabled:hover:bg-ink-800",
};

const SIZES = { sm: "h-8 px-3", md: "h-10 px-4" } as const;

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: keyof typeof SIZES;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", type = "button", className, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={joinClasses(
        "inline-flex items-center justify-center gap-2 rounded-md text-sm font-medium transition-colors",
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-offset-2",
        "disabled:cursor-not-allowed disabled:opacity-50",
        SIZES[size],
        VARIANTS[variant],
        className,
      )}
      {...rest}
    />
  );
});

const FIELD_LOOK =
  "w-full rounded-md border border-ink-300 bg-white px-3 text-sm text-ink-900 placeholder:text-ink-400 " +
  "focus:outline-none focus:ring-2 focus:ring-accent-400 disabled:opacity-50 " +
  "dark:border-ink-700 dark:bg-ink-900 dark:text-ink-100";

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(
  function Input({ className, ...rest }, ref) {
    return <input ref={ref} className={joinClasses(FIELD_LOOK, "h-10", className)} {...rest} />;
  },
);

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(
  function Textarea({ className, ...rest }, ref) {
    return <textarea ref={ref} className={joinClasses(FIELD_LOOK, "py-2", className)} {...rest} />;
  },
);

export function Field(props: {
  label: string;
  htmlFor: string;
  error?: ReactNode;
  hint?: string | undefined;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={props.htmlFor} className="text-sm font-medium text-ink-700 dark:text-ink-200">
        {props.label}
      </label>
      {props.children}
      {props.hint && !props.error && <p className="text-xs text-ink-500">{props.hint}</p>}
      {props.error && (
        <div role="alert" className="text-xs text-red-600">
          {props.error}
        </div>
      )}
    </div>
  );
}
