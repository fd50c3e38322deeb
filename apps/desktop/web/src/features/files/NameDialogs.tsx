import { type FormEvent, useEffect, useId, useState } from "react";
import type { NodeDto } from "../../backend/schemas";
import { Button, Field, Input } from "../../kit/controls";
import { Modal } from "../../kit/dialogs";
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
        <Field label={props.label} htmlFor={fieldId}>
          <Input
            id={fieldId}
            autoFocus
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

export function NewFolderDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  parentId: string | undefined;
}) {
  const [name, setName] = useState("");
  const create = useCreateFolder();
  return (
    <NameDialog
      open={props.open}
      onOpenChange={props.onOpenChange}
      title="New folder"
      label="Folder name"
      confirmLabel="Create"
      name={name}
      setName={setName}
      busy={create.isPending}
      onSubmit={(trimmed) =>
        create.mutate(
          { ...(props.parentId !== undefined ? { parentId: props.parentId } : {}), name: trimmed },
          {
            onSuccess: () => {
              setName("");
              props.onOpenChange(false);
            },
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
  node: NodeDto | undefined;
}) {
  const [name, setName] = useState("");
  const rename = useRenameNode();
  const { open, node } = props;
  useEffect(() => {
    if (open) setName(node?.name ?? "");
    // Refilled when the dialog opens, not whenever the node's listing refreshes.
  }, [open]);
  return (
    <NameDialog
      open={open}
      onOpenChange={props.onOpenChange}
      title="Rename"
      label="Name"
      confirmLabel="Rename"
      name={name}
      setName={setName}
      busy={rename.isPending}
      blocked={node === undefined}
      onSubmit={(trimmed) =>
        node &&
        rename.mutate({ nodeId: node.id, name: trimmed }, { onSuccess: () => props.onOpenChange(false) })
      }
    />
  );
}
