import { useId, useState } from "react";
import { TxError } from "../../backend/TxError";
import { Button, Field, Input } from "../../kit/controls";
import { Modal } from "../../kit/dialogs";
import { useAddProvider } from "../../state/mutations";
import {
  EMPTY_FIELDS,
  OFFERED_TYPES,
  type OfferedType,
  type ProviderFields,
  isLoopbackHost,
  providerConfig,
} from "./providerConfig";

const SECRET_HINT = "Stored in the OS keychain, never in plain settings.";

/** The core's refusal of a place that already holds another drive's data. */
const OTHER_DRIVE = "provider:other_drive";
export const OTHER_DRIVE_MESSAGE =
  "This location already holds another drive's data. Choose an empty location, or the one this drive already uses.";

/** Plain HTTP to this machine follows the core's development switch, not a per-provider flag. */
function urlHint(url: string): string | undefined {
  return url.startsWith("http://") && isLoopbackHost(url)
    ? "Plain HTTP to this machine works only when the app runs with TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP=1."
    : undefined;
}

export function AddProviderDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const add = useAddProvider();
  const [name, setName] = useState("");
  const [type, setType] = useState<OfferedType>("local_folder");
  const [fields, setFields] = useState<ProviderFields>(EMPTY_FIELDS);
  const [nameError, setNameError] = useState<string>();
  const [refusal, setRefusal] = useState<string>();
  const id = useId();

  // Closing or a success forgets everything typed but the type.
  const close = () => {
    setName("");
    setFields(EMPTY_FIELDS);
    setNameError(undefined);
    setRefusal(undefined);
    onOpenChange(false);
  };

  const submit = async () => {
    const displayName = name.trim();
    if (displayName === "") {
      setNameError("Give this provider a name.");
      return;
    }
    setNameError(undefined);
    setRefusal(undefined);
    try {
      await add.mutateAsync({ providerType: type, displayName, config: providerConfig(type, fields) });
    } catch (error) {
      // The dialog stays as it is, and the button becomes usable again; a place that holds
      // another drive is said so, since nothing else in the dialog would tell.
      if (error instanceof TxError && error.report.detail === OTHER_DRIVE) setRefusal(OTHER_DRIVE_MESSAGE);
      return;
    }
    close();
  };

  const textField = (field: keyof ProviderFields, label: string, props: { placeholder?: string; secret?: boolean; hint?: string } = {}) => (
    <Field label={label} htmlFor={`${id}-${field}`} hint={props.secret ? SECRET_HINT : props.hint}>
      <Input
        id={`${id}-${field}`}
        type={props.secret ? "password" : "text"}
        autoComplete="off"
        placeholder={props.placeholder}
        value={fields[field]}
        onChange={(e) => setFields({ ...fields, [field]: e.target.value })}
      />
    </Field>
  );

  return (
    <Modal
      open={open}
      onOpenChange={(next) => (next ? onOpenChange(true) : close())}
      title="Add a storage provider"
      maxWidthClassName="max-w-lg"
      footer={
        <>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" disabled={add.isPending} onClick={() => void submit()}>
            {add.isPending ? "Adding…" : "Add provider"}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {refusal !== undefined && (
          <p role="alert" className="text-sm text-red-600">
            {refusal}
          </p>
        )}
        <Field label="Name" htmlFor={`${id}-name`} error={nameError}>
          <Input id={`${id}-name`} value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field label="Type" htmlFor={`${id}-type`}>
          <select
            id={`${id}-type`}
            value={type}
            onChange={(e) => setType(e.target.value as OfferedType)}
            className="h-10 w-full rounded-md border border-ink-300 bg-white px-3 text-sm dark:border-ink-700 dark:bg-ink-900"
          >
            {OFFERED_TYPES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </Field>
        {type === "local_folder" && textField("rootPath", "Root path", { placeholder: "/Users/you/TamblorixStorage" })}
        {type === "webdav" && (
          <>
            {textField("hostUrl", "Host URL", { placeholder: "https://dav.example.com/remote.php/dav", hint: urlHint(fields.hostUrl) })}
            {textField("username", "Username")}
            {textField("password", "Password", { secret: true })}
          </>
        )}
        {type === "s3_compatible" && (
          <>
            {textField("endpoint", "Endpoint", { placeholder: "https://s3.example.com", hint: urlHint(fields.endpoint) })}
            {textField("bucket", "Bucket")}
            {textField("accessKey", "Access key")}
            {textField("secretKey", "Secret key", { secret: true })}
          </>
        )}
      </div>
    </Modal>
  );
}
