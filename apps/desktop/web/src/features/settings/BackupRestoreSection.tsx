import { type ReactNode, useId, useRef, useState } from "react";
import { pickOneFile, pickSaveTarget } from "../../backend/dialogs";
import type { BackupMode, PassphraseStrengthDto } from "../../backend/schemas";
import { Button, Field, Input } from "../../kit/controls";
import { ErrorNotice } from "../../kit/errors";
import {
  useCreateBackup,
  useCreateRecoveryPackage,
  usePassphraseStrength,
  useRestoreBackup,
} from "../../state/mutations";
import { useToastStore } from "../../state/stores";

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
  const strength = usePassphraseStrength();
  const [backupMode, setBackupMode] = useState<BackupMode>("full");
  const [backupPassphrase, setBackupPassphrase] = useState("");
  const [restoreMode, setRestoreMode] = useState<BackupMode>("full");
  const [restorePassphrase, setRestorePassphrase] = useState("");
  const [rating, setRating] = useState<PassphraseStrengthDto>();
  // The last failure of each part, shown in that part until its next try.
  const [backupError, setBackupError] = useState<unknown>();
  const [restoreError, setRestoreError] = useState<unknown>();
  const [recoveryError, setRecoveryError] = useState<unknown>();
  const latestRating = useRef(0);

  const changeBackupPassphrase = (text: string) => {
    setBackupPassphrase(text);
    // Only the answer to the latest text may show; an earlier one arriving late is dropped.
    const call = ++latestRating.current;
    setRating(undefined);
    if (text === "") return;
    strength.mutateAsync({ passphrase: text }).then(
      (result) => call === latestRating.current && setRating(result),
      () => undefined,
    );
  };

  const backup = () =>
    afterPick(
      () => pickSaveTarget("tamblorix-backup.txbak"),
      (destPath) => createBackup.mutateAsync({ destPath, mode: backupMode, backupPassphrase }),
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
  // The package is sealed with the backup passphrase as typed; the backend judges it, so an
  // empty one is sent and refused there rather than blocked here.
  const recovery = () =>
    afterPick(
      () => pickSaveTarget("tamblorix-recovery.txrec"),
      (destPath) => createRecovery.mutateAsync({ destPath, recoveryPassphrase: backupPassphrase }),
      () => success("Recovery package created"),
      setRecoveryError,
    );

  return (
    <div className="mt-8 flex flex-col gap-6 border-t border-ink-200 pt-6 dark:border-ink-800">
      <Part title="Backup">
        <ModeSelect id={`${id}-backup-mode`} label="Backup mode" modes={BACKUP_MODES} value={backupMode} onChange={setBackupMode} />
        <Field label="Backup passphrase" htmlFor={`${id}-backup-pass`} hint="Separate from your drive passphrase.">
          <Input
            id={`${id}-backup-pass`}
            type="password"
            autoComplete="new-password"
            value={backupPassphrase}
            onChange={(e) => changeBackupPassphrase(e.target.value)}
          />
        </Field>
        {rating && (
          <p className="text-xs text-ink-500">
            Strength: {rating.score}/4{rating.warning !== undefined ? ` — ${rating.warning}` : ""}
          </p>
        )}
        {backupError !== undefined && <ErrorNotice error={backupError} />}
        <div>
          <Button disabled={backupPassphrase === "" || createBackup.isPending} onClick={() => void backup()}>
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
            onChange={(e) => setRestorePassphrase(e.target.value)}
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
        <p className="text-sm text-ink-500">
          A recovery package lets a second passphrase unlock this drive if you lose the primary one.
        </p>
        {recoveryError !== undefined && <ErrorNotice error={recoveryError} />}
        <div>
          <Button disabled={createRecovery.isPending} onClick={() => void recovery()}>
            {createRecovery.isPending ? "Creating…" : "Create recovery package"}
          </Button>
        </div>
      </Part>
    </div>
  );
}
