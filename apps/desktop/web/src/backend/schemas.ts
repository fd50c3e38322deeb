// Wire schemas of everything the core sends. Unknown members are stripped (zod's default), a
// member present as null is refused (optional means absent), and every enumeration accepts only
// its listed texts.
import { z } from "zod";

export const uuid = z
  .string()
  .regex(/^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/, {
    message: "not a UUID",
  });
const int = z.number().int();
const count = int.min(0);
const bytes = z.number().min(0);
const time = z.number();

export const SeveritySchema = z.enum(["info", "warning", "error", "critical"]);
export const NodeTypeSchema = z.enum([
  "file",
  "folder",
  "symlink_placeholder",
  "shared_mount",
  "conflict_copy",
]);
export const SyncStateSchema = z.enum([
  "local_only",
  "queued",
  "uploading",
  "synced",
  "downloading",
  "remote_only",
  "conflicted",
  "error",
]);
export const ChangeTypeSchema = z.enum([
  "created",
  "modified",
  "restored",
  "renamed",
  "merged",
  "conflict_copy",
  "imported",
]);
export const ProviderTypeSchema = z.enum([
  "local_folder",
  "webdav",
  "s3_compatible",
  "tamblorix_compatible",
  "test_memory",
]);
export const TransferDirectionSchema = z.enum([
  "upload",
  "download",
  "remote_delete",
  "remote_copy",
  "verification",
]);
export const TransferStatusSchema = z.enum([
  "queued",
  "running",
  "paused",
  "complete",
  "failed",
  "cancelled",
  "waiting_for_network",
  "waiting_for_unlock",
  "waiting_for_provider",
]);
export const TrustStateSchema = z.enum(["pending", "trusted", "revoked"]);
export const ConflictTypeSchema = z.enum([
  "concurrent_edit",
  "delete_vs_edit",
  "rename_divergence",
  "move_divergence",
  "name_collision",
  "shared_folder_drift",
  "missed_key_rotation",
  "revoked_device_write",
]);
export const ResolutionTypeSchema = z.enum([
  "kept_local",
  "kept_remote",
  "kept_both",
  "merged",
  "deleted_both",
]);
export const ShareTypeSchema = z.enum([
  "direct_recipient",
  "trusted_device",
  "encrypted_link",
  "shared_folder",
]);
export const SharePermissionSchema = z.enum([
  "view_only",
  "view_download",
  "edit",
  "upload_only",
  "manager",
]);
export const ShareStatusSchema = z.enum(["pending", "active", "expired", "revoked"]);
export const AuditEventTypeSchema = z.enum([
  "drive_created",
  "unlock_succeeded",
  "unlock_failed",
  "locked",
  "provider_created",
  "provider_credential_changed",
  "file_imported",
  "file_exported",
  "plaintext_downloaded",
  "file_deleted",
  "permanent_deletion",
  "version_restored",
  "share_created",
  "share_accessed",
  "share_revoked",
  "device_paired",
  "device_revoked",
  "key_rotated",
  "backup_created",
  "backup_restored",
  "conflict_resolved",
  "sync_integrity_failure",
  "provider_auth_failure",
]);
export const HealthStatusSchema = z.enum([
  "healthy",
  "unreachable",
  "auth_failed",
  "quota_exceeded",
]);
export const SyncStatusStateSchema = z.enum(["idle", "syncing", "offline", "error", "disabled"]);
export const BackupModeSchema = z.enum(["full", "metadata_only"]);

export const ErrorReportSchema = z.object({
  code: z.string(),
  message: z.string(),
  detail: z.string(),
  severity: SeveritySchema,
  retryable: z.boolean(),
  recommendedAction: z.string(),
  correlationId: z.string(),
});

export const DriveStatusSchema = z.object({
  exists: z.boolean(),
  unlocked: z.boolean(),
  driveId: uuid.optional(),
  displayName: z.string().optional(),
  lockTimeoutSeconds: count,
  syncEnabled: z.boolean(),
  storageUsedBytes: bytes,
  cacheUsedBytes: bytes,
  cacheLimitBytes: bytes,
});

export const PassphraseStrengthSchema = z.object({
  score: int.min(0).max(4),
  warning: z.string().optional(),
  suggestions: z.array(z.string()),
});

export const VersionRetentionSchema = z.object({
  keepLast: int.min(1),
  keepDailyDays: count,
  keepWeeklyWeeks: count,
});

export const SettingsSchema = z.object({
  lockTimeoutSeconds: count,
  trashRetentionDays: count,
  versionRetention: VersionRetentionSchema,
  cacheLimitBytes: bytes,
  syncEnabled: z.boolean(),
  uploadSlots: int.min(1),
  downloadSlots: int.min(1),
});

export const NodeSchema = z.object({
  id: uuid,
  parentId: uuid.optional(),
  nodeType: NodeTypeSchema,
  name: z.string(),
  sizeBytes: bytes.optional(),
  updatedAt: time,
  createdAt: time,
  favourite: z.boolean(),
  pinnedOffline: z.boolean(),
  syncState: SyncStateSchema,
  currentVersionId: uuid.optional(),
  mimeHint: z.string().optional(),
});

export const VersionSchema = z.object({
  id: uuid,
  versionNumber: int.min(1),
  sizeBytes: bytes,
  createdAt: time,
  deviceName: z.string().optional(),
  changeType: ChangeTypeSchema,
  isCurrent: z.boolean(),
  comment: z.string().optional(),
});

/** One file an import left out: the path as given, the error's code and detail and the words of
 *  the message table for them. */
export const ImportFailureSchema = z.object({
  path: z.string(),
  code: z.string(),
  detail: z.string(),
  message: z.string(),
});

export const ImportResultSchema = z.object({
  imported: count,
  failed: count,
  nodeIds: z.array(uuid),
  failures: z.array(ImportFailureSchema),
});

/** A child in a folder listing: what the folder's rows show. A node's own answers carry the rest. */
export const ListedNodeSchema = NodeSchema.pick({
  id: true,
  nodeType: true,
  name: true,
  sizeBytes: true,
  updatedAt: true,
  favourite: true,
  pinnedOffline: true,
  syncState: true,
});

export const NodeListSchema = z.object({ entries: z.array(ListedNodeSchema), undecryptable: count });

export const TransferSchema = z.object({
  id: uuid,
  direction: TransferDirectionSchema,
  status: TransferStatusSchema,
  priority: int,
  bytesTotal: bytes,
  bytesCompleted: bytes,
  retryCount: count,
  lastErrorCode: z.string().optional(),
  createdAt: time,
  /** The file the object belongs to, and which part of it the object is, where the core can
   *  tell: a chunk (index from 0 of chunkCount) or the manifest. */
  nodeId: uuid.optional(),
  fileName: z.string().optional(),
  part: z.enum(["chunk", "manifest"]).optional(),
  chunkIndex: count.optional(),
  chunkCount: count.optional(),
});

export const ConflictSchema = z.object({
  id: uuid,
  nodeId: uuid,
  nodeName: z.string(),
  conflictType: ConflictTypeSchema,
  detectedAt: time,
  localVersionId: uuid.optional(),
  remoteVersionId: uuid.optional(),
  resolvedAt: time.optional(),
  resolutionType: ResolutionTypeSchema.optional(),
});

export const ProviderSchema = z.object({
  id: uuid,
  providerType: ProviderTypeSchema,
  displayName: z.string(),
  isEnabled: z.boolean(),
  isPrimary: z.boolean(),
  lastHealthStatus: HealthStatusSchema.optional(),
  lastHealthCheckAt: time.optional(),
  /** Whether the last health check that could tell found create-only writes atomic. */
  createOnlyAtomic: z.boolean().optional(),
  lastHealthMessage: z.string().optional(),
});

export const ProviderHealthSchema = z.object({
  status: HealthStatusSchema,
  message: z.string().optional(),
  checkedAt: time,
  createOnlyAtomic: z.boolean().optional(),
});

export const DeviceSchema = z.object({
  id: uuid,
  displayName: z.string(),
  platform: z.string(),
  trustState: TrustStateSchema,
  isSelf: z.boolean(),
  approvedAt: time.optional(),
  lastSeenAt: time.optional(),
  fingerprint: z.string(),
});

export const PairingOfferSchema = z.object({
  qrPayload: z.string(),
  phrase: z.string(),
  expiresAt: time,
});

// What a pasted pairing response claims; nothing of it is trusted until its fingerprint is compared.
export const PairingPreviewSchema = z.object({
  deviceId: uuid,
  displayName: z.string(),
  platform: z.string(),
  fingerprint: z.string(),
  answersOffer: z.boolean(),
  offerProblem: z.string().optional(),
});

export const ShareSchema = z.object({
  id: uuid,
  nodeId: uuid,
  nodeName: z.string(),
  shareType: ShareTypeSchema,
  permission: SharePermissionSchema,
  status: ShareStatusSchema,
  createdAt: time,
  expiresAt: time.optional(),
  revokedAt: time.optional(),
});

export const SharesListSchema = z.object({ byMe: z.array(ShareSchema), withMe: z.array(ShareSchema) });

export const RevokeResultSchema = z.object({
  shareId: uuid,
  cuts: z.array(z.string()),
  cannotUndo: z.array(z.string()),
  rotationRequired: z.boolean(),
});

export const InvitationSchema = z.object({ invitationJson: z.string() });

export const InvitationStateSchema = z.enum(["ready", "already_accepted", "own_invitation"]);

// What a pasted invitation claims and who signed it, before it is accepted.
export const InvitationPreviewSchema = z.object({
  shareId: uuid,
  nodeType: NodeTypeSchema,
  permission: SharePermissionSchema,
  expiresAt: time.optional(),
  senderDevice: uuid.optional(),
  senderName: z.string().optional(),
  senderFingerprint: z.string(),
  state: InvitationStateSchema,
});

export const SharingKeySchema = z.object({ publicKey: z.string(), fingerprint: z.string() });

/** Entries of another device that the provider holds back below its signed head. */
export const JournalGapSchema = z.object({
  deviceId: uuid,
  missing: count,
  since: time,
});

export const SyncStatusSchema = z.object({
  state: SyncStatusStateSchema,
  lastSyncAt: time.optional(),
  pendingUploads: count,
  pendingDownloads: count,
  conflicts: count,
  integrityFailures: count,
  /** Codes of what the next sync pass will warn of. */
  warnings: z.array(z.string()),
  journalGaps: z.array(JournalGapSchema),
});

export const SyncReportSchema = z.object({
  pulled: count,
  applied: count,
  conflicts: count,
  pushed: count,
  integrityFailures: count,
  warnings: z.array(z.string()),
});

export const LockStateSchema = z.object({ unlocked: z.boolean() });

export const AuditEventSchema = z.object({
  id: uuid,
  eventType: AuditEventTypeSchema,
  severity: SeveritySchema,
  summary: z.string(),
  createdAt: time,
});

export const AuditVerifySchema = z.object({
  valid: z.boolean(),
  checkedEntries: count,
  brokenAtId: uuid.optional(),
  message: z.string(),
});

export const BackupResultSchema = z.object({
  archivePath: z.string(),
  sizeBytes: bytes,
  createdAt: time,
});

export const RestoreResultSchema = z.object({
  mode: BackupModeSchema,
  nodesRestored: count,
  versionsRestored: count,
  objectsVerified: count,
  warnings: z.array(z.string()),
});

export const RecoveryResultSchema = z.object({ destPath: z.string(), createdAt: time });

export type Severity = z.infer<typeof SeveritySchema>;
export type ErrorReport = z.infer<typeof ErrorReportSchema>;
export type DriveStatusDto = z.infer<typeof DriveStatusSchema>;
export type PassphraseStrengthDto = z.infer<typeof PassphraseStrengthSchema>;
export type VersionRetentionDto = z.infer<typeof VersionRetentionSchema>;
export type SettingsDto = z.infer<typeof SettingsSchema>;
export type NodeDto = z.infer<typeof NodeSchema>;
export type ListedNodeDto = z.infer<typeof ListedNodeSchema>;
export type VersionDto = z.infer<typeof VersionSchema>;
export type ImportResultDto = z.infer<typeof ImportResultSchema>;
export type ImportFailureDto = z.infer<typeof ImportFailureSchema>;
export type NodeListDto = z.infer<typeof NodeListSchema>;
export type TransferDto = z.infer<typeof TransferSchema>;
export type ConflictDto = z.infer<typeof ConflictSchema>;
export type ProviderDto = z.infer<typeof ProviderSchema>;
export type ProviderHealthDto = z.infer<typeof ProviderHealthSchema>;
export type DeviceDto = z.infer<typeof DeviceSchema>;
export type PairingOfferDto = z.infer<typeof PairingOfferSchema>;
export type PairingPreviewDto = z.infer<typeof PairingPreviewSchema>;
export type InvitationPreviewDto = z.infer<typeof InvitationPreviewSchema>;
export type SharingKeyDto = z.infer<typeof SharingKeySchema>;
export type ShareDto = z.infer<typeof ShareSchema>;
export type SharesListDto = z.infer<typeof SharesListSchema>;
export type RevokeResultDto = z.infer<typeof RevokeResultSchema>;
export type InvitationDto = z.infer<typeof InvitationSchema>;
export type SyncStatusDto = z.infer<typeof SyncStatusSchema>;
export type JournalGapDto = z.infer<typeof JournalGapSchema>;
export type SyncReportDto = z.infer<typeof SyncReportSchema>;
export type LockStateDto = z.infer<typeof LockStateSchema>;
export type AuditEventDto = z.infer<typeof AuditEventSchema>;
export type AuditVerifyDto = z.infer<typeof AuditVerifySchema>;
export type BackupResultDto = z.infer<typeof BackupResultSchema>;
export type RestoreResultDto = z.infer<typeof RestoreResultSchema>;
export type RecoveryResultDto = z.infer<typeof RecoveryResultSchema>;
export type NodeType = z.infer<typeof NodeTypeSchema>;
export type ResolutionType = z.infer<typeof ResolutionTypeSchema>;
export type ProviderType = z.infer<typeof ProviderTypeSchema>;
export type HealthStatus = z.infer<typeof HealthStatusSchema>;
export type TrustState = z.infer<typeof TrustStateSchema>;
export type ShareStatus = z.infer<typeof ShareStatusSchema>;
export type ChangeType = z.infer<typeof ChangeTypeSchema>;
export type SharePermission = z.infer<typeof SharePermissionSchema>;
export type BackupMode = z.infer<typeof BackupModeSchema>;
export type AuditEventType = z.infer<typeof AuditEventTypeSchema>;
