// The words a user reads for each value of the core's enumerations: one place, so a value reads
// the same on every screen and no raw wire name ("local_folder", "idle") reaches the window.
import type {
  AuditEventDto,
  ChangeType,
  ConflictDto,
  HealthStatus,
  ListedNodeDto,
  ProviderType,
  ResolutionType,
  SharePermission,
  ShareStatus,
  SyncStatusDto,
  TransferDto,
  TrustState,
} from "../backend/schemas";

/** What the sync warning "create_only_not_atomic" means for the user. */
export const CREATE_ONLY_WARNING =
  "This provider can let a write replace an object that is already there: a journal entry another device replaced would be found only by reading it back.";

/** What a recovery package is for, and what this app cannot do with one: the wizard and the
 *  settings say both wherever they offer it. */
export const RECOVERY_PACKAGE_PURPOSE =
  "A recovery package holds this drive's master key, sealed under a recovery passphrase of its own: a way back into the drive for when its passphrase is lost.";
export const RECOVERY_PACKAGE_LIMIT =
  "This version of Tamblorix Drive cannot open a recovery package: no screen reads one back, so today a package cannot unlock the drive. Keep a backup as well.";

export const SYNC_STATUS_LABELS: Record<SyncStatusDto["state"], string> = {
  idle: "Up to date",
  syncing: "Syncing",
  offline: "Offline",
  error: "Sync error",
  disabled: "Sync off",
};

export const NODE_SYNC_LABELS: Record<ListedNodeDto["syncState"], string> = {
  local_only: "Local only",
  queued: "Queued",
  uploading: "Uploading",
  synced: "Synced",
  downloading: "Downloading",
  remote_only: "Remote only",
  conflicted: "Conflicted",
  error: "Error",
};

export const PROVIDER_TYPE_LABELS: Record<ProviderType, string> = {
  local_folder: "Local folder",
  webdav: "WebDAV",
  s3_compatible: "S3-compatible",
  tamblorix_compatible: "Tamblorix server",
  test_memory: "Test storage",
};

export const HEALTH_LABELS: Record<HealthStatus, string> = {
  healthy: "Healthy",
  unreachable: "Unreachable",
  auth_failed: "Sign-in refused",
  quota_exceeded: "Out of space",
};

export const TRUST_LABELS: Record<TrustState, string> = {
  pending: "Waiting for approval",
  trusted: "Trusted",
  revoked: "Revoked",
};

export const SHARE_STATUS_LABELS: Record<ShareStatus, string> = {
  pending: "Pending",
  active: "Active",
  expired: "Expired",
  revoked: "Revoked",
};

export const PERMISSION_LABELS: Record<SharePermission, string> = {
  view_only: "View only",
  view_download: "View and download",
  edit: "Edit",
  upload_only: "Upload only",
  manager: "Manager (full control)",
};

export const TRANSFER_STATUS_LABELS: Record<TransferDto["status"], string> = {
  queued: "Queued",
  running: "Running",
  paused: "Paused",
  complete: "Complete",
  failed: "Failed",
  cancelled: "Cancelled",
  waiting_for_network: "Waiting for the network",
  waiting_for_unlock: "Waiting for unlock",
  waiting_for_provider: "Waiting for a provider",
};

export const TRANSFER_DIRECTION_LABELS: Record<TransferDto["direction"], string> = {
  upload: "Uploading",
  download: "Downloading",
  remote_delete: "Deleting from the provider",
  remote_copy: "Copying at the provider",
  verification: "Verifying",
};

export const CONFLICT_TYPE_LABELS: Record<ConflictDto["conflictType"], string> = {
  concurrent_edit: "Changed on two devices",
  delete_vs_edit: "Deleted on one device, changed on another",
  rename_divergence: "Renamed differently on two devices",
  move_divergence: "Moved differently on two devices",
  name_collision: "Two items with the same name",
  shared_folder_drift: "Shared folder out of step",
  missed_key_rotation: "Missed a key change",
  revoked_device_write: "Change from a revoked device",
};

export const RESOLUTION_LABELS: Record<ResolutionType, string> = {
  kept_local: "Keep local version",
  kept_remote: "Keep remote version",
  kept_both: "Keep both (recommended)",
  merged: "Merged",
  deleted_both: "Deleted both",
};

export const CHANGE_TYPE_LABELS: Record<ChangeType, string> = {
  created: "Created",
  modified: "Modified",
  restored: "Restored",
  renamed: "Renamed",
  merged: "Merged",
  conflict_copy: "Conflict copy",
  imported: "Imported",
};

export const SEVERITY_LABELS: Record<AuditEventDto["severity"], string> = {
  info: "Info",
  warning: "Warning",
  error: "Error",
  critical: "Critical",
};

/** A device's platform text as the core stores it ("linux", "macos"), in words. Unknown
 *  platforms, which come from other devices, show as they are. */
export function platformLabel(platform: string): string {
  const known: Record<string, string> = { linux: "Linux", macos: "macOS", windows: "Windows", ios: "iOS", android: "Android" };
  return Object.hasOwn(known, platform.toLowerCase()) ? known[platform.toLowerCase()]! : platform;
}
