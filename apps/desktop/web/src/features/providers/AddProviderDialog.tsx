import { type ReactNode, useId, useState } from "react";
import type { ProviderDto, ProviderHealthDto } from "../../backend/schemas";
import { TxError } from "../../backend/TxError";
import { Button, Field, Input } from "../../kit/controls";
import { Modal } from "../../kit/dialogs";
import { ErrorNotice, FieldFailure } from "../../kit/errors";
import { HEALTH_LABELS } from "../../kit/labels";
import { Name } from "../../kit/names";
import { useAddProvider, useRemoveProvider, useTestProvider } from "../../state/mutations";
import {
  EMPTY_FIELDS,
  OFFERED_TYPES,
  type OfferedType,
  type ProviderFields,
  fieldOfRefusal,
  isLoopbackHost,
  providerConfig,
} from "./providerConfig";

const SECRET_HINT = "Stored in the OS keychain, never in plain settings.";

/** Plain HTTP to this machine follows the core's development switch, not a per-provider flag. */
function urlHint(url: string): string | undefined {
  return url.startsWith("http://") && isLoopbackHost(url)
    ? "Plain HTTP to this machine works only when the app runs with TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP=1."
    : undefined;
}

type FieldName = keyof ProviderFields | "name";

/** After the provider was added: its check running, then what the check found. */
type Checked =
  | { provider: ProviderDto; health?: undefined; error?: undefined }
  | { provider: ProviderDto; health: ProviderHealthDto; error?: undefined }
  | { provider: ProviderDto; health?: undefined; error: unknown };

/** Adds a provider, then checks it before the dialog closes: the user sees at once whether the
 *  drive can reach it (a wrong password, a dead port) and decides whether to keep it. A refusal
 *  of the settings shows beside the field it concerns, the others above the buttons; what was
 *  typed stays for another try. */
export function AddProviderDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const add = useAddProvider({ inline: true });
  const test = useTestProvider({ inline: true });
  const remove = useRemoveProvider({ inline: true });
  const [name, setName] = useState("");
  const [type, setType] = useState<OfferedType>("local_folder");
  const [fields, setFields] = useState<ProviderFields>(EMPTY_FIELDS);
  const [fieldErrors, setFieldErrors] = useState<Partial<Record<FieldName, ReactNode>>>({});
  const [refusal, setRefusal] = useState<unknown>(undefined);
  const [checked, setChecked] = useState<Checked | undefined>(undefined);
  const id = useId();

  // Closing or a success forgets everything typed but the type. A provider already added stays:
  // keeping it is the default.
  const close = () => {
    setName("");
    setFields(EMPTY_FIELDS);
    setFieldErrors({});
    setRefusal(undefined);
    setChecked(undefined);
    onOpenChange(false);
  };

  const submit = async () => {
    const displayName = name.trim();
    setRefusal(undefined);
    if (displayName === "") {
      setFieldErrors({ name: "Give this provider a name." });
      return;
    }
    setFieldErrors({});
    let provider: ProviderDto;
    try {
      provider = await add.mutateAsync({ providerType: type, displayName, config: providerConfig(type, fields) });
    } catch (e) {
      const field = e instanceof TxError ? fieldOfRefusal(type, e.report.code, e.report.detail) : undefined;
      if (field) setFieldErrors({ [field]: <FieldFailure error={e} /> });
      else setRefusal(e);
      return;
    }
    // The core checks a new provider as it adds it (the same check that refuses a place holding
    // another drive's data) and answers with what it found; only an answer without it is
    // checked again here.
    if (provider.lastHealthStatus !== undefined && provider.lastHealthCheckAt !== undefined) {
      setChecked({
        provider,
        health: {
          status: provider.lastHealthStatus,
          checkedAt: provider.lastHealthCheckAt,
          ...(provider.lastHealthMessage !== undefined ? { message: provider.lastHealthMessage } : {}),
          ...(provider.createOnlyAtomic !== undefined ? { createOnlyAtomic: provider.createOnlyAtomic } : {}),
        },
      });
      return;
    }
    setChecked({ provider });
    try {
      setChecked({ provider, health: await test.mutateAsync({ id: provider.id }) });
    } catch (e) {
      setChecked({ provider, error: e });
    }
  };

  const removeAdded = async (provider: ProviderDto) => {
    try {
      await remove.mutateAsync({ id: provider.id });
    } catch (e) {
      setRefusal(e);
      return;
    }
    close();
  };

  const textField = (field: keyof ProviderFields, label: string, props: { placeholder?: string; secret?: boolean; hint?: string } = {}) => (
    <Field label={label} htmlFor={`${id}-${field}`} hint={props.secret ? SECRET_HINT : props.hint} error={fieldErrors[field]}>
      <Input
        id={`${id}-${field}`}
        type={props.secret ? "password" : "text"}
        autoComplete="off"
        placeholder={props.placeholder}
        aria-invalid={fieldErrors[field] !== undefined}
        value={fields[field]}
        onChange={(e) => {
          setFields({ ...fields, [field]: e.target.value });
          setFieldErrors({ ...fieldErrors, [field]: undefined });
        }}
      />
    </Field>
  );

  if (checked) {
    const healthy = checked.health?.status === "healthy";
    const busy = checked.health === undefined && checked.error === undefined;
    return (
      <Modal
        open={open}
        onOpenChange={(next) => (next ? onOpenChange(true) : close())}
        title="Add a storage provider"
        maxWidthClassName="max-w-lg"
        footer={
          busy ? undefined : healthy ? (
            <Button variant="primary" data-autofocus onClick={close}>
              Done
            </Button>
          ) : (
            <>
              <Button variant="danger" disabled={remove.isPending} onClick={() => void removeAdded(checked.provider)}>
                Remove provider
              </Button>
              <Button variant="primary" data-autofocus onClick={close}>
                Keep it
              </Button>
            </>
          )
        }
      >
        <div role="status" className="flex flex-col gap-2 text-sm">
          {busy && (
            <p>
              Added <Name value={checked.provider.displayName} />. Checking that the drive can reach it…
            </p>
          )}
          {checked.health && healthy && (
            <p className="text-green-700 dark:text-green-300">
              Added <Name value={checked.provider.displayName} />: the drive can reach it and write to it.
            </p>
          )}
          {checked.health && !healthy && (
            <div role="alert" className="flex flex-col gap-1 text-red-700 dark:text-red-300">
              <p className="font-medium">
                Added <Name value={checked.provider.displayName} />, but its check failed:{" "}
                {HEALTH_LABELS[checked.health.status]}.
              </p>
              {checked.health.message && <p>The provider said: {checked.health.message}</p>}
              <p className="text-ink-600 dark:text-ink-300">Keep it to fix the problem at the provider, or remove it and add it again.</p>
            </div>
          )}
          {checked.error !== undefined && (
            <>
              <p>
                Added <Name value={checked.provider.displayName} />, but it could not be checked.
              </p>
              <ErrorNotice error={checked.error} />
            </>
          )}
          {refusal !== undefined && <ErrorNotice error={refusal} />}
        </div>
      </Modal>
    );
  }

  return (
    <Modal
      open={open}
      onOpenChange={(next) => (next ? onOpenChange(true) : close())}
      title="Add a storage provider"
      maxWidthClassName="max-w-lg"
    >
      <form
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          if (!add.isPending) void submit();
        }}
      >
        <Field label="Name" htmlFor={`${id}-name`} error={fieldErrors.name}>
          <Input
            id={`${id}-name`}
            data-autofocus
            aria-invalid={fieldErrors.name !== undefined}
            value={name}
            onChange={(e) => {
              setName(e.target.value);
              setFieldErrors({ ...fieldErrors, name: undefined });
            }}
          />
        </Field>
        <Field label="Type" htmlFor={`${id}-type`}>
          <select
            id={`${id}-type`}
            value={type}
            onChange={(e) => {
              setType(e.target.value as OfferedType);
              setFieldErrors({});
              setRefusal(undefined);
            }}
            className="h-10 w-full rounded-md border border-ink-300 bg-white px-3 text-sm dark:border-ink-700 dark:bg-ink-900"
          >
            {OFFERED_TYPES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </Field>
        {type === "local_folder" && textField("rootPath", "Root path", { placeholder: "/home/you/TamblorixStorage" })}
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
        {refusal !== undefined && <ErrorNotice error={refusal} />}
        <div className="mt-3 flex justify-end gap-2">
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" disabled={add.isPending}>
            {add.isPending ? "Adding…" : "Add provider"}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
