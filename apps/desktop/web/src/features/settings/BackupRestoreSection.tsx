import { type ReactNode, useId, useState } from "react";
import { pickOneFile, pickSaveTarget } from "../../backend/dialogs";
import type { BackupMode } from "../../backend/schemas";
import { Button, Field, Input } from "../../kit/controls";
import { ErrorNotice } from "../../kit/errors";
import { RECOVERY_PACKAGE_LIMIT, RECOVERY_PACKAGE_PURPOSE } from "../../kit/labels";
import { useCreateBackup, useCreateRecoveryPackage, useRestoreBackup } from "../../state/mutations";
import { useToastStore } from "../../state/stores";
import { NewPassphraseFields, useNewPassphrase } from "./newPassphrase";

const BACKUP_MODES: [BackupMode, string][] = [
  ["full", "Full (includes file contents)"],
  ["metadata_only", "Metadata only (smaller, structure only)"],
];
const RESTORE_MODES: [BackupMode, string][] = [
  ["full", "Full"],
  ["metadata_only", "Metadata only"],
];

const SELECT_LOOK =
  "h-10 w-full rounded-md border border-ink-300 bg-white px-3 text-sm dark:border-ink-700 dark:bg-ink-900";

/** A path for a new file: the save dialog does not offer to replace an existing one. */
const pickSavePath = async (name: string) => (await pickSaveTarget(name, false))?.path;

const success = (title: string, description?: string) =>
  useToastStore.getState().push({ kind: "success", title, ...(description ? { description } : {}) });

/** Asks for a path and, when one was chosen, sends the call and reports its success. A cancelled
 *  picker sends nothing; a failed one, or a failed call, is handed to `failed` (the section shows
 *  it in place) and leaves the form as it is. */
async function afterPick<R>(
  pick: () => Promise<string | undefined>,
  send: (path: string) => Promise<R>,
  done: (r: R) => void,
  failed: (error: unknown) => void,
) {
  failed(undefined);
  let path: string | undefined;
  try {
    path = await pick();
  } catch (e) {
    failed(e);
    return;
  }
  if (path === undefined) return;
  let result: R;
  try {
    result = await send(path);
  } catch (e) {
    failed(e);
    return;
  }
  done(result);
}

function Part({ title, children }: { title: string; children: ReactNode }) {
  const id = useId();
  return (
    <section aria-labelledby={id} className="flex flex-col gap-3">
      <h3 id={id} className="text-sm font-semibold text-ink-700 dark:text-ink-200">
        {title}
      </h3>
      {children}
    </section>
  );
}

function ModeSelect(props: { id: string; label: string; modes: [BackupMode, string][]; value: BackupMode; onChange: (m: BackupMode) => void }) {
  return (
    <Field label={props.label} htmlFor={props.id}>
      <select
        id={props.id}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value as BackupMode)}
        className={SELECT_LOOK}
      >
        {props.modes.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function BackupRestoreSection() {
  const id = useId();
  const createBackup = useCreateBackup();
  const restoreBackup = useRestoreBackup();
  const createRecovery = useCreateRecoveryPackage();
  const backupPassphrase = useNewPassphrase();
  const recoveryPassphrase = useNewPassphrase();
  const [backupMode, setBackupMode] = useState<BackupMode>("full");
  const [restoreMode, setRestoreMode] = useState<BackupMode>("full");
  const [restorePassphrase, setRestorePassphrase] = useState("");
  // The last failure of each part, shown in that part until its next try or a change of its
  // passphrase.
  const [backupError, setBackupError] = useState<unknown>();
  const [restoreError, setRestoreError] = useState<unknown>();
  const [recoveryError, setRecoveryError] = useState<unknown>();

  // Neither file is ever written over another: the save dialog does not offer to replace one.
  const backup = () =>
    backupPassphrase.check() &&
    afterPick(
      () => pickSavePath("tamblorix-backup.txbak"),
      (destPath) =>
        createBackup.mutateAsync({ destPath, mode: backupMode, backupPassphrase: backupPassphrase.passphrase }),
      (r) => success("Backup created", r.archivePath),
      setBackupError,
    );
  const restore = () =>
    afterPick(
      pickOneFile,
      (archivePath) => restoreBackup.mutateAsync({ archivePath, passphrase: restorePassphrase, mode: restoreMode }),
      (r) => success(`Restored ${r.nodesRestored} items`),
      setRestoreError,
    );
  const recovery = () =>
    recoveryPassphrase.check() &&
    afterPick(
      () => pickSavePath("tamblorix-recovery.txrec"),
      (destPath) => createRecovery.mutateAsync({ destPath, recoveryPassphrase: recoveryPassphrase.passphrase }),
      () => success("Recovery package created"),
      setRecoveryError,
    );

  return (
    <div className="mt-8 flex flex-col gap-6 border-t border-ink-200 pt-6 dark:border-ink-800">
      <Part title="Backup">
        <ModeSelect id={`${id}-backup-mode`} label="Backup mode" modes={BACKUP_MODES} value={backupMode} onChange={setBackupMode} />
        <NewPassphraseFields
          id={`${id}-backup`}
          label="Backup passphrase"
          hint="Separate from your drive passphrase. Nobody can open the backup without it."
          state={backupPassphrase}
          onChange={() => setBackupError(undefined)}
        />
        {backupError !== undefined && <ErrorNotice error={backupError} />}
        <div>
          <Button
            disabled={backupPassphrase.passphrase === "" || createBackup.isPending}
            onClick={() => void backup()}
          >
            {createBackup.isPending ? "Creating…" : "Create backup"}
          </Button>
        </div>
      </Part>
      <Part title="Restore">
        <p className="text-sm text-ink-500">
          Restore never modifies the current drive on failure — it is verified in full before anything is swapped in.
        </p>
        <ModeSelect id={`${id}-restore-mode`} label="Restore mode" modes={RESTORE_MODES} value={restoreMode} onChange={setRestoreMode} />
        <Field label="Backup passphrase" htmlFor={`${id}-restore-pass`}>
          <Input
            id={`${id}-restore-pass`}
            type="password"
            autoComplete="off"
            value={restorePassphrase}
            onChange={(e) => {
              setRestorePassphrase(e.target.value);
              setRestoreError(undefined);
            }}
          />
        </Field>
        {restoreError !== undefined && <ErrorNotice error={restoreError} />}
        <div>
          <Button disabled={restorePassphrase === "" || restoreBackup.isPending} onClick={() => void restore()}>
            {restoreBackup.isPending ? "Restoring…" : "Choose file and restore"}
          </Button>
        </div>
      </Part>
      <Part title="Recovery package">
        <p className="text-sm text-ink-500">{RECOVERY_PACKAGE_PURPOSE}</p>
        <p className="text-sm text-ink-500">{RECOVERY_PACKAGE_LIMIT}</p>
        <NewPassphraseFields
          id={`${id}-recovery`}
          label="Recovery passphrase"
          hint="Not your drive passphrase, nor your backup's: the package opens only with this one."
          state={recoveryPassphrase}
          onChange={() => setRecoveryError(undefined)}
        />
        {recoveryError !== undefined && <ErrorNotice error={recoveryError} />}
        <div>
          <Button
            disabled={recoveryPassphrase.passphrase === "" || createRecovery.isPending}
            onClick={() => void recovery()}
          >
            {createRecovery.isPending ? "Creating…" : "Create recovery package"}
          </Button>
        </div>
      </Part>
    </div>
  );
}
