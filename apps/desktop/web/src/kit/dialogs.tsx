import { type FormEvent, type ReactNode, useEffect, useId, useRef, useState } from "react";
import { Button, Input } from "./controls";
import { joinClasses } from "./format";
import { CloseIcon } from "./icons";

/** A modal dialog on the platform's <dialog>: it keeps focus inside and closes on Escape. Focus
 *  starts on the element marked data-autofocus (the primary action, or the field to fill), else
 *  on the first control. */
export function Modal(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  maxWidthClassName?: string;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const descriptionId = useId();
  const { open } = props;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
      dialog.querySelector<HTMLElement>("[data-autofocus]")?.focus();
    } else if (!open && dialog.open) {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    }
  }, [open]);

  if (!open) return null;
  return (
    <dialog
      ref={ref}
      aria-labelledby={titleId}
      aria-describedby={props.description ? descriptionId : undefined}
      onCancel={(e) => {
        e.preventDefault();
        props.onOpenChange(false);
      }}
      // A click on the backdrop lands on the dialog element itself, outside the panel.
      onClick={(e) => e.target === e.currentTarget && props.onOpenChange(false)}
      className={joinClasses(
        "fixed inset-0 m-auto w-[90vw] rounded-lg bg-white p-0 shadow-lg dark:bg-ink-900 dark:text-ink-100",
        props.maxWidthClassName ?? "max-w-md",
      )}
    >
      <div className="relative p-6">
        <h2 id={titleId} className="text-lg font-semibold">
          {props.title}
        </h2>
        {props.description && (
          <p id={descriptionId} className="text-sm text-ink-500">
            {props.description}
          </p>
        )}
        {props.children && <div className="mt-4">{props.children}</div>}
        {props.footer && <div className="mt-6 flex justify-end gap-2">{props.footer}</div>}
        <button
          type="button"
          aria-label="Close"
          onClick={() => props.onOpenChange(false)}
          className="absolute right-3 top-3 rounded p-1 text-ink-500 hover:bg-ink-100"
        >
          <CloseIcon />
        </button>
      </div>
    </dialog>
  );
}

/** A question before an action. Enter confirms (the confirm button has the focus, or the typed
 *  word's field, where Enter confirms once the word is right); Escape and Cancel close it.
 *  Confirming closes it at once and runs the action; a failure of the action is shown by the
 *  action's own notice, since the dialog is gone. */
export function ConfirmDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  count?: number;
  confirmLabel?: string;
  danger?: boolean;
  requireTypedConfirmation?: string;
  onConfirm: () => void;
  children?: ReactNode;
}) {
  const [typed, setTyped] = useState("");
  const inputId = useId();
  const close = () => {
    setTyped("");
    props.onOpenChange(false);
  };
  const word = props.requireTypedConfirmation;
  const ready = word === undefined || typed === word;
  const label = `${props.confirmLabel ?? "Confirm"}${typeof props.count === "number" ? ` (${props.count})` : ""}`;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    props.onConfirm();
    close();
  };
  return (
    <Modal
      open={props.open}
      onOpenChange={(open) => (open ? props.onOpenChange(true) : close())}
      title={props.title}
      {...(props.description !== undefined ? { description: props.description } : {})}
    >
      <form onSubmit={submit} className="flex flex-col gap-6">
        {props.children}
        {word !== undefined && (
          <div className="flex flex-col gap-2">
            <label htmlFor={inputId} className="text-sm">
              Type <strong className="font-mono">{word}</strong> to confirm
            </label>
            <Input id={inputId} data-autofocus autoComplete="off" value={typed} onChange={(e) => setTyped(e.target.value)} />
          </div>
        )}
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button
            type="submit"
            variant={props.danger ? "danger" : "primary"}
            disabled={!ready}
            {...(word === undefined ? { "data-autofocus": true } : {})}
          >
            {label}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
