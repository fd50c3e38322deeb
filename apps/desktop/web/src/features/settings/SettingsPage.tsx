import { useQueryClient } from "@tanstack/react-query";
import { type FormEvent, useEffect, useRef, useState } from "react";
import { Button, Field, Input } from "../../kit/controls";
import { ProgressBar } from "../../kit/display";
import { ErrorNotice } from "../../kit/errors";
import { formatBytes } from "../../kit/format";
import { useSaveSettings } from "../../state/mutations";
import { useDriveStatus, useSettings } from "../../state/queries";
import { useToastStore } from "../../state/stores";
import { QueryKeys } from "../../state/queryClient";
import { BackupRestoreSection } from "./BackupRestoreSection";
import {
  DEFAULT_FORM_TEXT,
  FIELD_LABELS,
  type NumericField,
  type SettingsFormText,
  NUMERIC_FIELDS,
  checkForm,
  fieldProblem,
  formDiffers,
  keepUntouched,
  rebase,
  toFormText,
} from "./settingsForm";

const fieldId = (name: NumericField) => `settings-${name}`;

export function SettingsPage() {
  const settings = useSettings();
  const drive = useDriveStatus().data;
  const save = useSaveSettings({ inline: true });
  const [refusal, setRefusal] = useState<unknown>(undefined);
  const client = useQueryClient();
  // The baseline is what the drive holds, as the form shows it; values are what the form shows.
  const [form, setForm] = useState({ baseline: DEFAULT_FORM_TEXT, values: DEFAULT_FORM_TEXT });
  const inputs = useRef<Partial<Record<NumericField, HTMLInputElement | null>>>({});

  useEffect(() => {
    if (settings.data) setForm((f) => rebase(f, toFormText(settings.data)));
  }, [settings.data]);

  const set = <K extends keyof SettingsFormText>(name: K, value: SettingsFormText[K]) => {
    setRefusal(undefined);
    setForm((f) => ({ ...f, values: { ...f.values, [name]: value } }));
  };

  // Each field says its range as soon as it is out of it, and nothing can be saved meanwhile.
  const problems = Object.fromEntries(NUMERIC_FIELDS.map((name) => [name, fieldProblem(name, form.values[name])]));
  const valid = NUMERIC_FIELDS.every((name) => problems[name] === undefined);
  // Until the drive's settings arrive there is nothing to differ from, and saving the whole form
  // would write its defaults over every stored value the user did not touch.
  const canSave = settings.data !== undefined && !save.isPending && valid && formDiffers(form.values, form.baseline);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!canSave) return;
    const checked = checkForm(form.values);
    if (!checked.ok) {
      inputs.current[checked.firstFailing]?.focus();
      return;
    }
    try {
      const saved = await save.mutateAsync(keepUntouched(checked.settings, settings.data!, form.baseline, form.values));
      // What was saved is now the drive's state, rounded as the drive reads it back.
      const text = toFormText(saved);
      setForm({ baseline: text, values: text });
    } catch (e) {
      // The typed values stay for another try; the core's words say what it refused.
      setRefusal(e);
      return;
    }
    useToastStore.getState().push({ kind: "success", title: "Settings saved" });
    // The status bar and the cache meter read the limit and the sync flag from the drive status.
    void client.invalidateQueries({ queryKey: QueryKeys.driveStatus });
  };

  const numeric = (name: NumericField) => (
    <Field label={FIELD_LABELS[name]} htmlFor={fieldId(name)} error={problems[name]}>
      <Input
        id={fieldId(name)}
        aria-invalid={problems[name] !== undefined}
        ref={(el) => {
          inputs.current[name] = el;
        }}
        inputMode={name === "cacheLimitGb" ? "decimal" : "numeric"}
        value={form.values[name]}
        onChange={(e) => set(name, e.target.value)}
      />
    </Field>
  );

  return (
    <section className="max-w-2xl">
      <h1 className="mb-4 text-xl font-semibold">Settings</h1>
      <form noValidate onSubmit={submit} className="flex flex-col gap-4">
        {numeric("lockTimeoutMinutes")}
        {numeric("trashRetentionDays")}
        <div className="grid grid-cols-3 gap-3">
          {numeric("keepLast")}
          {numeric("keepDailyDays")}
          {numeric("keepWeeklyWeeks")}
        </div>
        {numeric("cacheLimitGb")}
        {drive && (
          <div className="flex flex-col gap-1">
            <ProgressBar value={drive.cacheUsedBytes} max={drive.cacheLimitBytes} />
            <p className="text-xs text-ink-500">
              {formatBytes(drive.cacheUsedBytes)} of {formatBytes(drive.cacheLimitBytes)} cache used
            </p>
          </div>
        )}
        <label className="flex items-center gap-2 text-sm font-medium text-ink-700 dark:text-ink-200">
          <input
            type="checkbox"
            checked={form.values.syncEnabled}
            onChange={(e) => set("syncEnabled", e.target.checked)}
            className="h-4 w-4 accent-accent-500"
          />
          {FIELD_LABELS.syncEnabled}
        </label>
        <div className="grid grid-cols-2 gap-3">
          {numeric("uploadSlots")}
          {numeric("downloadSlots")}
        </div>
        {refusal !== undefined && <ErrorNotice error={refusal} />}
        <div>
          <Button type="submit" variant="primary" disabled={!canSave}>
            {save.isPending ? "Saving…" : "Save settings"}
          </Button>
        </div>
      </form>
      <BackupRestoreSection />
    </section>
  );
}
