import { useId, useState } from "react";
import type { SharePermission } from "../../backend/schemas";
import { Button, Field, Input, Textarea } from "../../kit/controls";
import { CopyButton } from "../../kit/CopyButton";
import { Modal } from "../../kit/dialogs";
import { ErrorNotice } from "../../kit/errors";
import { Name } from "../../kit/names";
import { useCreateShare } from "../../state/mutations";
import { PERMISSIONS } from "./permissions";

// Shorter than any public key the backend could take; its own check does the rest.
const MIN_KEY_LENGTH = 16;

/** Creates an invitation for a recipient's public key, then shows it for sending by hand. */
export function ShareDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  nodeId: string;
  nodeName: string;
}) {
  const create = useCreateShare();
  const id = useId();
  const [key, setKey] = useState("");
  const [keyError, setKeyError] = useState<string>();
  const [permission, setPermission] = useState<SharePermission>("view_only");
  const [expires, setExpires] = useState("");
  const [message, setMessage] = useState("");
  const [invitation, setInvitation] = useState<string>();
  const [refusal, setRefusal] = useState<unknown>(undefined);

  // The permission stays: sharing several items alike is the usual case.
  const close = () => {
    setInvitation(undefined);
    setRefusal(undefined);
    setKey("");
    setKeyError(undefined);
    setExpires("");
    setMessage("");
    props.onOpenChange(false);
  };

  const submit = async () => {
    const recipientPublicKey = key.trim();
    if (recipientPublicKey.length < MIN_KEY_LENGTH) {
      setKeyError("Enter a valid recipient public key.");
      return;
    }
    setKeyError(undefined);
    setRefusal(undefined);
    const note = message.trim();
    try {
      const made = await create.mutateAsync({
        nodeId: props.nodeId,
        recipientPublicKey,
        permission,
        ...(expires !== "" ? { expiresAt: Math.floor(new Date(expires).getTime() / 1000) } : {}),
        ...(note !== "" ? { message: note } : {}),
      });
      setInvitation(made.invitationJson);
    } catch (e) {
      // The form stays as entered so the owner can try again, told why.
      setRefusal(e);
    }
  };

  return (
    <Modal
      open={props.open}
      onOpenChange={(next) => (next ? props.onOpenChange(true) : close())}
      title={
        <>
          Share "<Name value={props.nodeName} />"
        </>
      }
      maxWidthClassName="max-w-lg"
      footer={
        invitation !== undefined ? (
          <Button variant="primary" onClick={close}>
            Done
          </Button>
        ) : (
          <>
            <Button variant="ghost" onClick={close}>
              Cancel
            </Button>
            <Button variant="primary" disabled={create.isPending} onClick={() => void submit()}>
              {create.isPending ? "Creating…" : "Create invitation"}
            </Button>
          </>
        )
      }
    >
      {invitation !== undefined ? (
        <div className="flex flex-col gap-3">
          <p className="text-sm">
            Send this invitation to the recipient through any channel you trust — it only unlocks with their private key.
          </p>
          <Textarea aria-label="Invitation" readOnly rows={8} className="font-mono text-xs" value={invitation} />
          <div>
            <CopyButton text={invitation} label="Copy to clipboard" />
          </div>
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          <Field label="Recipient public key" htmlFor={`${id}-key`} error={keyError}>
            <Textarea
              id={`${id}-key`}
              rows={3}
              spellCheck={false}
              className="font-mono text-xs"
              placeholder="Paste the recipient's X25519 public key"
              value={key}
              onChange={(e) => setKey(e.target.value)}
            />
          </Field>
          <Field label="Permission" htmlFor={`${id}-permission`}>
            <select
              id={`${id}-permission`}
              value={permission}
              onChange={(e) => setPermission(e.target.value as SharePermission)}
              className="h-10 w-full rounded-md border border-ink-300 bg-white px-3 text-sm dark:border-ink-700 dark:bg-ink-900"
            >
              {PERMISSIONS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Expires (optional)" htmlFor={`${id}-expires`}>
            <Input id={`${id}-expires`} type="datetime-local" value={expires} onChange={(e) => setExpires(e.target.value)} />
          </Field>
          <Field label="Message (optional)" htmlFor={`${id}-message`} hint="Only the recipient can read this, after they accept.">
            <Textarea id={`${id}-message`} rows={2} value={message} onChange={(e) => setMessage(e.target.value)} />
          </Field>
          {refusal !== undefined && <ErrorNotice error={refusal} />}
        </div>
      )}
    </Modal>
  );
}
