import { describe, expect, it } from "vitest";
import type { SettingsDto } from "../../backend/schemas";
import {
  DEFAULT_FORM_TEXT,
  type NumericField,
  type SettingsFormText,
  checkForm,
  fieldProblem,
  keepUntouched,
  rebase,
  toFormText,
} from "./settingsForm";

const GIB = 1024 ** 3;

const stored: SettingsDto = {
  lockTimeoutSeconds: 900,
  trashRetentionDays: 30,
  versionRetention: { keepLast: 20, keepDailyDays: 30, keepWeeklyWeeks: 12 },
  cacheLimitBytes: 5 * GIB,
  syncEnabled: false,
  uploadSlots: 3,
  downloadSlots: 3,
};

describe("loading settings into the form", () => {
  it.each<[string, Partial<SettingsDto>, Partial<SettingsFormText>]>([
    ["90 s is 2 min (half upward)", { lockTimeoutSeconds: 90 }, { lockTimeoutMinutes: "2" }],
    ["89 s is 1 min", { lockTimeoutSeconds: 89 }, { lockTimeoutMinutes: "1" }],
    ["0 s stays 0", { lockTimeoutSeconds: 0 }, { lockTimeoutMinutes: "0" }],
    // The field and the cache meter below it use the same unit (2^30 bytes), to two decimals.
    ["1.5e9 bytes is 1.4 GiB", { cacheLimitBytes: 1_500_000_000 }, { cacheLimitGb: "1.4" }],
    ["2,499,999,999 bytes is 2.33 GiB", { cacheLimitBytes: 2_499_999_999 }, { cacheLimitGb: "2.33" }],
    ["the default 10 GiB is 10 GiB, as the meter reads it", { cacheLimitBytes: 10_737_418_240 }, { cacheLimitGb: "10" }],
    [
      "retention and slots as stored",
      { versionRetention: { keepLast: 7, keepDailyDays: 0, keepWeeklyWeeks: 104 }, uploadSlots: 32, syncEnabled: true },
      { keepLast: "7", keepDailyDays: "0", keepWeeklyWeeks: "104", uploadSlots: "32", syncEnabled: true },
    ],
  ])("%s", (_, change, expected) => {
    expect(toFormText({ ...stored, ...change })).toMatchObject(expected);
  });
});

describe("checking and saving the form", () => {
  const form = (change: Partial<SettingsFormText>): SettingsFormText => ({ ...toFormText(stored), ...change });

  it.each<[string, Partial<SettingsFormText>, Partial<SettingsDto>]>([
    ["minutes become seconds", { lockTimeoutMinutes: "2" }, { lockTimeoutSeconds: 120 }],
    ["5 GiB is 5 × 2^30 bytes", { cacheLimitGb: "5" }, { cacheLimitBytes: 5 * GIB }],
    ["a fraction of a GB is whole bytes", { cacheLimitGb: "1.001" }, { cacheLimitBytes: Math.round(1.001 * GIB) }],
    ["the upper bounds pass", { lockTimeoutMinutes: "240", cacheLimitGb: "2000", uploadSlots: "10" }, { lockTimeoutSeconds: 14_400, cacheLimitBytes: 2000 * GIB, uploadSlots: 10 }],
    [
      "empty daily and weekly fields save 0",
      { keepDailyDays: "", keepWeeklyWeeks: " " },
      { versionRetention: { keepLast: 20, keepDailyDays: 0, keepWeeklyWeeks: 0 } },
    ],
    ["the checkbox is sent as it is", { syncEnabled: true }, { syncEnabled: true }],
  ])("%s", (_, change, expected) => {
    const checked = checkForm(form(change));
    expect(checked).toEqual({ ok: true, settings: { ...stored, ...expected } });
  });

  it.each<[Partial<SettingsFormText>, string]>([
    [{ lockTimeoutMinutes: "0" }, "lockTimeoutMinutes"],
    [{ lockTimeoutMinutes: "" }, "lockTimeoutMinutes"],
    [{ lockTimeoutMinutes: "1.5" }, "lockTimeoutMinutes"],
    [{ trashRetentionDays: "366" }, "trashRetentionDays"],
    [{ keepLast: "0" }, "keepLast"],
    [{ keepWeeklyWeeks: "105" }, "keepWeeklyWeeks"],
    [{ cacheLimitGb: "0.99" }, "cacheLimitGb"],
    [{ cacheLimitGb: "ten" }, "cacheLimitGb"],
    [{ uploadSlots: "11" }, "uploadSlots"],
    [{ uploadSlots: "0" }, "uploadSlots"],
    [{ downloadSlots: "-1" }, "downloadSlots"],
    // Several at once: the first in the order the form shows them.
    [{ downloadSlots: "0", keepLast: "0", cacheLimitGb: "x" }, "keepLast"],
  ])("%j blocks the save at %s", (change, field) => {
    expect(checkForm(form(change))).toEqual({ ok: false, firstFailing: field });
  });
});

describe("new settings arriving under an edited form", () => {
  it("keeps what the user changed and takes the rest", () => {
    const edited = { ...DEFAULT_FORM_TEXT, trashRetentionDays: "60", syncEnabled: false };
    const next = toFormText(stored);
    const { baseline, values } = rebase({ baseline: DEFAULT_FORM_TEXT, values: edited }, next);
    expect(baseline).toEqual(next);
    expect(values).toEqual({ ...next, trashRetentionDays: "60", syncEnabled: false });
  });

  it("a field untouched, or typed back to what was loaded, follows the new value", () => {
    const { values } = rebase(
      { baseline: DEFAULT_FORM_TEXT, values: { ...DEFAULT_FORM_TEXT } },
      { ...DEFAULT_FORM_TEXT, uploadSlots: "5" },
    );
    expect(values.uploadSlots).toBe("5");
  });
});

describe("fields left as loaded", () => {
  const odd: SettingsDto = { ...stored, lockTimeoutSeconds: 90, cacheLimitBytes: 10_737_418_240 };
  const baseline = toFormText(odd);
  const save = (change: Partial<SettingsFormText>) => {
    const values = { ...baseline, ...change };
    const checked = checkForm(values);
    if (!checked.ok) throw new Error("the form should pass");
    return keepUntouched(checked.settings, odd, baseline, values);
  };

  it.each<[string, Partial<SettingsFormText>, Partial<SettingsDto>]>([
    ["send the stored values when another field changes", { syncEnabled: true }, { lockTimeoutSeconds: 90, cacheLimitBytes: 10_737_418_240 }],
    ["or when typed back to what was shown", { lockTimeoutMinutes: "2", cacheLimitGb: "10" }, { lockTimeoutSeconds: 90, cacheLimitBytes: 10_737_418_240 }],
    ["while a changed one is converted", { lockTimeoutMinutes: "3", cacheLimitGb: "11" }, { lockTimeoutSeconds: 180, cacheLimitBytes: 11 * GIB }],
  ])("%s", (_, change, expected) => {
    expect(save(change)).toMatchObject(expected);
  });
});

describe("each field says its range", () => {
  it.each<[NumericField, string, string | undefined]>([
    ["lockTimeoutMinutes", "0", "Enter a whole number from 1 to 240."],
    ["lockTimeoutMinutes", "-1", "Enter a whole number from 1 to 240."],
    ["lockTimeoutMinutes", "abc", "Enter a whole number from 1 to 240."],
    ["lockTimeoutMinutes", "1.5", "Enter a whole number from 1 to 240."],
    ["lockTimeoutMinutes", "240", undefined],
    ["keepDailyDays", "", undefined],
    ["cacheLimitGb", "0.5", "Enter a number from 1 to 2,000."],
    ["cacheLimitGb", "1.25", undefined],
    ["uploadSlots", "11", "Enter a whole number from 1 to 10."],
  ])("%s typed as %j: %s", (field, text, problem) => {
    expect(fieldProblem(field, text)).toBe(problem);
    // The words and the check agree on what passes.
    const checked = checkForm({ ...toFormText(stored), [field]: text });
    expect(checked.ok).toBe(problem === undefined);
  });
});
