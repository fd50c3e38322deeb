import { z } from "zod";
import type { SettingsDto } from "../../backend/schemas";

// The form shows minutes and GiB where the drive stores seconds and bytes. A GiB is 2^30 bytes,
// the unit every size in the window is shown in (formatBytes), so the field and the cache meter
// below it agree: a 10 GiB limit reads 10 in the field and 10.0 GiB in the meter.
const SECONDS_PER_MINUTE = 60;
const BYTES_PER_GB = 1024 ** 3;

/** The range of each numeric field, inside what the core accepts (it refuses negative times and
 *  sizes, keeping no version, and slots outside 1 to 32). */
export const FIELD_RANGES = {
  lockTimeoutMinutes: { min: 1, max: 240, whole: true },
  trashRetentionDays: { min: 1, max: 365, whole: true },
  keepLast: { min: 1, max: 200, whole: true },
  keepDailyDays: { min: 0, max: 365, whole: true },
  keepWeeklyWeeks: { min: 0, max: 104, whole: true },
  cacheLimitGb: { min: 1, max: 2000, whole: false },
  uploadSlots: { min: 1, max: 10, whole: true },
  downloadSlots: { min: 1, max: 10, whole: true },
} as const;

const ranged = ({ min, max, whole }: { min: number; max: number; whole: boolean }) =>
  whole ? z.coerce.number().int().min(min).max(max) : z.coerce.number().min(min).max(max);

/** Every numeric field is typed as text and read with the ordinary text-to-number conversion, so
 *  an empty field counts as 0 and a non-numeric one fails. */
export const SettingsFormSchema = z.object({
  lockTimeoutMinutes: ranged(FIELD_RANGES.lockTimeoutMinutes),
  trashRetentionDays: ranged(FIELD_RANGES.trashRetentionDays),
  keepLast: ranged(FIELD_RANGES.keepLast),
  keepDailyDays: ranged(FIELD_RANGES.keepDailyDays),
  keepWeeklyWeeks: ranged(FIELD_RANGES.keepWeeklyWeeks),
  cacheLimitGb: ranged(FIELD_RANGES.cacheLimitGb),
  syncEnabled: z.boolean(),
  uploadSlots: ranged(FIELD_RANGES.uploadSlots),
  downloadSlots: ranged(FIELD_RANGES.downloadSlots),
});

export type SettingsFormValues = z.infer<typeof SettingsFormSchema>;
export type NumericField = Exclude<keyof SettingsFormValues, "syncEnabled">;

/** What the form holds: the numeric fields as typed. */
export type SettingsFormText = Record<NumericField, string> & { syncEnabled: boolean };

/** The numeric fields in the order the form shows them, which is the order focus follows. */
export const NUMERIC_FIELDS: readonly NumericField[] = [
  "lockTimeoutMinutes",
  "trashRetentionDays",
  "keepLast",
  "keepDailyDays",
  "keepWeeklyWeeks",
  "cacheLimitGb",
  "uploadSlots",
  "downloadSlots",
];

export const FIELD_LABELS: Record<keyof SettingsFormValues, string> = {
  lockTimeoutMinutes: "Auto-lock after (minutes)",
  trashRetentionDays: "Trash retention (days)",
  keepLast: "Keep last N versions",
  keepDailyDays: "Keep daily for (days)",
  keepWeeklyWeeks: "Keep weekly for (weeks)",
  cacheLimitGb: "Cache limit (GiB)",
  syncEnabled: "Sync enabled",
  uploadSlots: "Upload slots",
  downloadSlots: "Download slots",
};

/** What the form shows before the drive's settings have arrived. */
export const DEFAULT_FORM_TEXT: SettingsFormText = {
  lockTimeoutMinutes: "15",
  trashRetentionDays: "30",
  keepLast: "20",
  keepDailyDays: "30",
  keepWeeklyWeeks: "12",
  cacheLimitGb: "5",
  syncEnabled: true,
  uploadSlots: "3",
  downloadSlots: "3",
};

/** Nearest whole number, halves upward; Math.round rounds halves toward +infinity, and every
 *  value here is 0 or more. */
const roundHalfUp = (value: number) => Math.round(value);
/** At most two decimals, none written when they are zero: 10, 1.4, 2.33. */
const twoDecimals = (value: number) => String(Math.round(value * 100) / 100);

/** What is wrong with a numeric field as typed, in words that say the range; nothing when the
 *  field is good. */
export function fieldProblem(name: NumericField, text: string): string | undefined {
  const { min, max, whole } = FIELD_RANGES[name];
  // Read as the schema reads it: an empty field is 0.
  const value = Number(text);
  const ok = Number.isFinite(value) && value >= min && value <= max && (!whole || Number.isInteger(value));
  if (ok) return undefined;
  const range = `from ${min.toLocaleString("en")} to ${max.toLocaleString("en")}`;
  return whole ? `Enter a whole number ${range}.` : `Enter a number ${range}.`;
}

export function toFormText(s: SettingsDto): SettingsFormText {
  return {
    lockTimeoutMinutes: String(roundHalfUp(s.lockTimeoutSeconds / SECONDS_PER_MINUTE)),
    trashRetentionDays: String(s.trashRetentionDays),
    keepLast: String(s.versionRetention.keepLast),
    keepDailyDays: String(s.versionRetention.keepDailyDays),
    keepWeeklyWeeks: String(s.versionRetention.keepWeeklyWeeks),
    cacheLimitGb: twoDecimals(s.cacheLimitBytes / BYTES_PER_GB),
    syncEnabled: s.syncEnabled,
    uploadSlots: String(s.uploadSlots),
    downloadSlots: String(s.downloadSlots),
  };
}

export function toSettingsDto(v: SettingsFormValues): SettingsDto {
  return {
    lockTimeoutSeconds: v.lockTimeoutMinutes * SECONDS_PER_MINUTE,
    trashRetentionDays: v.trashRetentionDays,
    versionRetention: { keepLast: v.keepLast, keepDailyDays: v.keepDailyDays, keepWeeklyWeeks: v.keepWeeklyWeeks },
    // The core keeps whole bytes; a fraction of a GiB times 2^30 can carry float noise.
    cacheLimitBytes: Math.round(v.cacheLimitGb * BYTES_PER_GB),
    syncEnabled: v.syncEnabled,
    uploadSlots: v.uploadSlots,
    downloadSlots: v.downloadSlots,
  };
}

/** The form shows the stored timeout and cache limit rounded; a field the user left as it was
 *  loaded sends the stored value, so saving one setting never moves another. */
export function keepUntouched(sent: SettingsDto, stored: SettingsDto, baseline: SettingsFormText, values: SettingsFormText): SettingsDto {
  return {
    ...sent,
    ...(values.lockTimeoutMinutes === baseline.lockTimeoutMinutes ? { lockTimeoutSeconds: stored.lockTimeoutSeconds } : {}),
    ...(values.cacheLimitGb === baseline.cacheLimitGb ? { cacheLimitBytes: stored.cacheLimitBytes } : {}),
  };
}

export type CheckedForm = { ok: true; settings: SettingsDto } | { ok: false; firstFailing: NumericField };

/** Checks the typed form; on failure names the first failing field in the order shown. */
export function checkForm(text: SettingsFormText): CheckedForm {
  const parsed = SettingsFormSchema.safeParse(text);
  if (parsed.success) return { ok: true, settings: toSettingsDto(parsed.data) };
  const failing = new Set(parsed.error.issues.map((issue) => issue.path[0]));
  return { ok: false, firstFailing: NUMERIC_FIELDS.find((f) => failing.has(f))! };
}

export const formDiffers = (a: SettingsFormText, b: SettingsFormText) =>
  (Object.keys(a) as (keyof SettingsFormText)[]).some((k) => a[k] !== b[k]);

/** The form after new settings arrive: fields the user changed from the previous baseline keep
 *  what was typed, the others take the new values. */
export function rebase(
  form: { baseline: SettingsFormText; values: SettingsFormText },
  next: SettingsFormText,
): { baseline: SettingsFormText; values: SettingsFormText } {
  const values = { ...next } as Record<keyof SettingsFormText, string | boolean>;
  for (const k of Object.keys(next) as (keyof SettingsFormText)[]) {
    if (form.values[k] !== form.baseline[k]) values[k] = form.values[k];
  }
  return { baseline: next, values: values as SettingsFormText };
}
