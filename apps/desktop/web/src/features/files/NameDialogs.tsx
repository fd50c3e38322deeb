import { type FormEvent, useEffect, useEffectEvent, useId, useState } from "react";
import type { ListedNodeDto } from "../../backend/schemas";
import { Button, Field, Input } from "../../kit/controls";
import { Modal } from "../../kit/dialogs";
import { FieldFailure } from "../../kit/errors";
import { useCreateFolder, useRenameNode } from "../../state/mutations";

/** A dialog with one name field; the confirm button stays off while the trimmed name is empty. */
function NameDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  label: string;
  confirmLabel: string;
  name: string;
  setName: (name: string) => void;
  busy: boolean;
  blocked?: boolean;
  /** Why the last try was refused, shown under the field until the name changes. */
  error: unknown;
  onSubmit: (trimmed: string) => void;
}) {
  const fieldId = useId();
  const trimmed = props.name.trim();
  const disabled = trimmed === "" || props.busy || props.blocked === true;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!disabled) props.onSubmit(trimmed);
  };
  return (
    <Modal open={props.open} onOpenChange={props.onOpenChange} title={props.title}>
      <form onSubmit={submit} className="flex flex-col gap-6">
        <Field label={props.label} htmlFor={fieldId} error={props.error ? <FieldFailure error={props.error} /> : undefined}>
          <Input
            id={fieldId}
            autoFocus
            data-autofocus
            autoComplete="off"
            value={props.name}
            onChange={(e) => props.setName(e.target.value)}
          />
        </Field>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={() => props.onOpenChange(false)}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" disabled={disabled}>
            {props.confirmLabel}
          </Button>
        </div>
      </form>
    </Modal>
  );
}

/** The refusal of the last try, cleared when the name changes or the dialog closes. */
function useRefusal(open: boolean) {
  const [error, setError] = useState<unknown>(undefined);
  useEffect(() => {
    if (!open) setError(undefined);
  }, [open]);
  return [error, setError] as const;
}

export function NewFolderDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  parentId: string | undefined;
}) {
  const [name, setName] = useState("");
  const [error, setError] = useRefusal(props.open);
  const create = useCreateFolder({ inline: true });
  return (
    <NameDialog
      open={props.open}
      onOpenChange={props.onOpenChange}
      title="New folder"
      label="Folder name"
      confirmLabel="Create"
      name={name}
      setName={(n) => {
        setName(n);
        setError(undefined);
      }}
      busy={create.isPending}
      error={error}
      onSubmit={(trimmed) =>
        create.mutate(
          { ...(props.parentId !== undefined ? { parentId: props.parentId } : {}), name: trimmed },
          {
            onSuccess: () => {
              setName("");
              props.onOpenChange(false);
            },
            onError: setError,
          },
        )
      }
    />
  );
}

/** Renames `node`; the field is filled with its current name at every opening. `node` is absent
 *  while the toolbar has no single selected node, which keeps the button off. */
export function RenameDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  node: ListedNodeDto | undefined;
}) {
  const [name, setName] = useState("");
  const rename = useRenameNode({ inline: true });
  const { open, node } = props;
  const [error, setError] = useRefusal(open);
  // Refilled when the dialog opens, not whenever the node's listing refreshes.
  const refill = useEffectEvent(() => setName(node?.name ?? ""));
  useEffect(() => {
    if (open) refill();
  }, [open]);
  return (
    <NameDialog
      open={open}
      onOpenChange={props.onOpenChange}
      title="Rename"
      label="Name"
      confirmLabel="Rename"
      name={name}
      setName={(n) => {
        setName(n);
        setError(undefined);
      }}
      busy={rename.isPending}
      blocked={node === undefined}
      error={error}
      onSubmit={(trimmed) =>
        node &&
        rename.mutate(
          { nodeId: node.id, name: trimmed },
          { onSuccess: () => props.onOpenChange(false), onError: setError },
        )
      }
    />
  );
}
