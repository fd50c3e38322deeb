import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import type { ZodTypeAny } from "zod";
import { describe, expect, it } from "vitest";
import { COMMANDS } from "./commands";
import * as s from "./schemas";
import { TxError, toTxError } from "./TxError";

const DATA = join(__dirname, "../../../tests/data");

// The golden files the core's own tests write, by the object they hold.
const GOLDEN: Record<string, ZodTypeAny> = {
  audit_event_dto: s.AuditEventSchema,
  audit_verify_dto: s.AuditVerifySchema,
  backup_result_dto: s.BackupResultSchema,
  conflict_dto: s.ConflictSchema,
  device_dto: s.DeviceSchema,
  drive_status_dto: s.DriveStatusSchema,
  import_result_dto: s.ImportResultSchema,
  invitation_dto: s.InvitationSchema,
  invitation_preview_dto: s.InvitationPreviewSchema,
  lock_state_dto: s.LockStateSchema,
  node_dto: s.NodeSchema,
  node_list_dto: s.NodeListSchema,
  pairing_offer_dto: s.PairingOfferSchema,
  pairing_preview_dto: s.PairingPreviewSchema,
  passphrase_strength_dto: s.PassphraseStrengthSchema,
  provider_dto: s.ProviderSchema,
  provider_health_dto: s.ProviderHealthSchema,
  recovery_result_dto: s.RecoveryResultSchema,
  restore_result_dto: s.RestoreResultSchema,
  revoke_result_dto: s.RevokeResultSchema,
  settings_dto: s.SettingsSchema,
  share_dto: s.ShareSchema,
  shares_list_dto: s.SharesListSchema,
  sharing_key_dto: s.SharingKeySchema,
  sync_report_dto: s.SyncReportSchema,
  sync_status_dto: s.SyncStatusSchema,
  transfer_dto: s.TransferSchema,
  version_dto: s.VersionSchema,
};

const read = (path: string): unknown => JSON.parse(readFileSync(path, "utf8"));
const dtoFiles = readdirSync(join(DATA, "dto")).filter((f) => f.endsWith(".json"));
const errorFiles = readdirSync(join(DATA, "error")).filter((f) => f.endsWith(".json"));

describe("golden data objects of the core", () => {
  it("are all known to the client", () => {
    const unknown = dtoFiles.filter((f) => !(f.split(".")[0]! in GOLDEN));
    expect(unknown).toEqual([]);
    expect(dtoFiles.length).toBeGreaterThan(0);
  });

  it.each(dtoFiles)("%s parses with every member kept", (file) => {
    const value = read(join(DATA, "dto", file));
    const schema = GOLDEN[file.split(".")[0]!]!;
    // Equal after parsing: the schema names every member the core writes.
    expect(schema.parse(value)).toEqual(value);
  });
});

describe("golden error reports of the core", () => {
  it.each(errorFiles)("%s becomes a TxError carrying the report unchanged", (file) => {
    const report = read(join(DATA, "error", file));
    const error = toTxError(report);
    expect(error).toBeInstanceOf(TxError);
    expect(error.name).toBe("TxError");
    expect(error.report).toEqual(report);
    expect(error.message).toBe((report as { message: string }).message);
  });
});

it("the client's commands are exactly the shared list of command names", () => {
  const shared = readFileSync(join(DATA, "command_names.txt"), "utf8").split("\n").filter(Boolean);
  const ours = Object.values(COMMANDS).map(([command]) => command);
  expect(shared).toHaveLength(54);
  expect(new Set(shared).size).toBe(54);
  expect([...ours].sort()).toEqual([...shared].sort());
});

const node = {
  id: "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
  nodeType: "file",
  name: "a.txt",
  updatedAt: 1,
  createdAt: 1,
  favourite: false,
  pinnedOffline: false,
  syncState: "synced",
};
const transfer = {
  id: "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
  direction: "upload",
  status: "queued",
  priority: 0,
  bytesTotal: 10,
  bytesCompleted: 0,
  retryCount: 0,
  createdAt: 1,
};

describe("schema rules", () => {
  it.each<[string, ZodTypeAny, unknown, boolean]>([
    ["node without parentId", s.NodeSchema, node, true],
    ["node with parentId null", s.NodeSchema, { ...node, parentId: null }, false],
    ["node with upper-case id", s.NodeSchema, { ...node, id: node.id.toUpperCase() }, true],
    ["node with unhyphenated id", s.NodeSchema, { ...node, id: node.id.replaceAll("-", "") }, false],
    ["node with braced id", s.NodeSchema, { ...node, id: `{${node.id}}` }, false],
    ["node with unknown nodeType", s.NodeSchema, { ...node, nodeType: "Folder" }, false],
    ["node with negative size", s.NodeSchema, { ...node, sizeBytes: -1 }, false],
    ["node without name", s.NodeSchema, { ...node, name: undefined }, false],
    ["node with text time", s.NodeSchema, { ...node, updatedAt: "1" }, false],
    ["transfer with negative priority", s.TransferSchema, { ...transfer, priority: -7 }, true],
    ["transfer with negative retryCount", s.TransferSchema, { ...transfer, retryCount: -1 }, false],
    ["transfer with fractional retryCount", s.TransferSchema, { ...transfer, retryCount: 1.5 }, false],
    ["strength score 5", s.PassphraseStrengthSchema, { score: 5, suggestions: [] }, false],
    ["strength warning null", s.PassphraseStrengthSchema, { score: 1, warning: null, suggestions: [] }, false],
    ["settings keepLast 0", s.SettingsSchema, { lockTimeoutSeconds: 0, trashRetentionDays: 0, versionRetention: { keepLast: 0, keepDailyDays: 0, keepWeeklyWeeks: 0 }, cacheLimitBytes: 0, syncEnabled: true, uploadSlots: 1, downloadSlots: 1 }, false],
    ["report with unknown severity", s.ErrorReportSchema, { code: "x", message: "m", detail: "", severity: "fatal", retryable: false, recommendedAction: "", correlationId: "" }, false],
  ])("%s", (_name, schema, value, passes) => {
    expect(schema.safeParse(value).success).toBe(passes);
  });

  it("strips members the schema does not name", () => {
    expect(s.NodeSchema.parse({ ...node, extra: 1, trashedAt: 2 })).toEqual(node);
  });

  it("refuses a whole list for one bad element", () => {
    const audit = [
      { id: node.id, eventType: "locked", severity: "info", summary: "x", createdAt: 1 },
      { id: node.id, eventType: "exploded", severity: "info", summary: "x", createdAt: 1 },
    ];
    const [, schema] = COMMANDS.auditList;
    expect(schema!.safeParse(audit).success).toBe(false);
    expect(schema!.safeParse(audit.slice(0, 1)).success).toBe(true);
  });
});
