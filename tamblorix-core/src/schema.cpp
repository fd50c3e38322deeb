/*
 * Holds the SQL that builds the catalogue as two string constants: the tables and indexes of
 * version 1, and the indexes added to it later. Nothing is executed here; each text is a script of
 * several statements, which StatementCache::acquire would refuse because it accepts exactly one.
 * The two differ in whether they can be repeated: version_1 uses plain CREATE and fails on a
 * catalogue that already has its tables, while added_indexes uses IF NOT EXISTS and can run at
 * every open. It has to run after version_1, since its indexes name the nodes and audit_events
 * tables.
 */
#include "schema.hpp"

namespace tamblorix::core::db::schema {

// On a connection that enforces foreign keys, deleting a drive row takes its dependent rows along:
// directly where a table has drive_id, otherwise through nodes to file_versions to file_chunks, or
// through shares to share_events. Three references have no ON DELETE action and block a delete
// instead: nodes.parent_id, file_versions.parent_version_id and transfers.object_id. A folder row,
// for example, cannot go while a child row still names it. Other ids, such as
// nodes.current_version_id, drives.default_provider_id and file_chunks.object_id, are plain text
// with no reference, so the code that deletes their target has to clear or check them itself.
const char* version_1() {
  // The sql delimiter lets the text hold quotes and parentheses unescaped, as in the JSON default
  // of version_retention_json. SQLite uses a partial index only for a query whose conditions imply
  // the index's WHERE: idx_nodes_parent serves a listing that asks for trashed_at IS NULL AND
  // deleted_at IS NULL, not one that leaves either out. A CHECK passes on NULL, so resolution_type
  // may stay NULL while a conflict is open. No constraint limits is_primary or is_current to one
  // row, so a writer has to clear the others, as set_primary_provider does. The cache default
  // 10737418240 is 10 * 1024^3 bytes.
  return R"sql(PRAGMA foreign_keys = ON;

CREATE TABLE drives (
  id TEXT PRIMARY KEY,
  version INTEGER NOT NULL DEFAULT 1,
  display_name_encrypted BLOB,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_unlocked_at INTEGER,
  last_locked_at INTEGER,
  lock_timeout_seconds INTEGER NOT NULL DEFAULT 900,
  encryption_version INTEGER NOT NULL DEFAULT 1,
  key_derivation_version INTEGER NOT NULL DEFAULT 1,
  default_provider_id TEXT,
  sync_enabled INTEGER NOT NULL DEFAULT 0,
  local_cache_limit_bytes INTEGER NOT NULL DEFAULT 10737418240,
  trash_retention_days INTEGER NOT NULL DEFAULT 30,
  version_retention_json TEXT NOT NULL DEFAULT '{"keepLast":20,"keepDailyDays":30,"keepWeeklyWeeks":12}',
  key_rotation_status TEXT NOT NULL DEFAULT 'idle'
);

CREATE TABLE key_envelopes (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  envelope_type TEXT NOT NULL CHECK (envelope_type IN ('passphrase', 'os_keystore', 'recovery_package', 'trusted_device', 'recipient_share', 'backup')),
  version INTEGER NOT NULL DEFAULT 1,
  kdf_type TEXT,
  kdf_parameters_json TEXT,
  salt BLOB,
  nonce BLOB NOT NULL,
  wrapped_drive_key BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  retired_at INTEGER
);
CREATE INDEX idx_envelopes_drive ON key_envelopes(drive_id, envelope_type) WHERE retired_at IS NULL;

CREATE TABLE domain_keys (
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  domain TEXT NOT NULL,
  wrapped_key BLOB NOT NULL,
  rotated_at INTEGER,
  PRIMARY KEY (drive_id, domain)
);

CREATE TABLE providers (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  provider_type TEXT NOT NULL CHECK (provider_type IN ('local_folder', 'webdav', 's3_compatible', 'tamblorix_compatible', 'test_memory')),
  display_name_encrypted BLOB,
  endpoint_encrypted BLOB,
  bucket_or_root_encrypted BLOB,
  credential_reference TEXT,
  is_enabled INTEGER NOT NULL DEFAULT 1,
  is_primary INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_health_check_at INTEGER,
  last_health_status TEXT,
  configuration_encrypted BLOB
);
CREATE INDEX idx_providers_drive ON providers(drive_id, is_enabled);

CREATE TABLE nodes (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  parent_id TEXT REFERENCES nodes(id),
  node_type TEXT NOT NULL CHECK (node_type IN ('file', 'folder', 'symlink_placeholder', 'shared_mount', 'conflict_copy')),
  name_encrypted BLOB NOT NULL,
  name_search_token BLOB,
  meta_encrypted BLOB,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  accessed_at INTEGER,
  trashed_at INTEGER,
  deleted_at INTEGER,
  current_version_id TEXT,
  favourite INTEGER NOT NULL DEFAULT 0,
  pinned_offline INTEGER NOT NULL DEFAULT 0,
  sync_state TEXT NOT NULL DEFAULT 'local_only' CHECK (sync_state IN ('local_only', 'queued', 'uploading', 'synced', 'downloading', 'remote_only', 'conflicted', 'error')),
  metadata_key_wrapped BLOB NOT NULL,
  revision INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_nodes_parent ON nodes(drive_id, parent_id, updated_at) WHERE trashed_at IS NULL AND deleted_at IS NULL;
CREATE INDEX idx_nodes_trash ON nodes(drive_id, trashed_at) WHERE trashed_at IS NOT NULL AND deleted_at IS NULL;
CREATE INDEX idx_nodes_sync ON nodes(drive_id, sync_state);
CREATE INDEX idx_nodes_search ON nodes(drive_id, name_search_token);
CREATE INDEX idx_nodes_pinned ON nodes(drive_id, pinned_offline) WHERE pinned_offline = 1;

CREATE TABLE file_versions (
  id TEXT PRIMARY KEY,
  node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  version_number INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL,
  content_hash BLOB NOT NULL,
  manifest_object_id TEXT,
  content_key_wrapped BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  device_id TEXT,
  parent_version_id TEXT REFERENCES file_versions(id),
  change_type TEXT NOT NULL CHECK (change_type IN ('created', 'modified', 'restored', 'renamed', 'merged', 'conflict_copy', 'imported')),
  comment_encrypted BLOB,
  is_current INTEGER NOT NULL DEFAULT 0,
  deleted_at INTEGER,
  UNIQUE (node_id, version_number)
);
CREATE INDEX idx_versions_node ON file_versions(node_id, version_number DESC);

CREATE TABLE file_chunks (
  id TEXT PRIMARY KEY,
  version_id TEXT NOT NULL REFERENCES file_versions(id) ON DELETE CASCADE,
  chunk_index INTEGER NOT NULL,
  plaintext_size INTEGER NOT NULL,
  ciphertext_size INTEGER NOT NULL,
  ciphertext_hash BLOB NOT NULL,
  object_id TEXT NOT NULL,
  compression_type TEXT NOT NULL DEFAULT 'none',
  created_at INTEGER NOT NULL,
  UNIQUE (version_id, chunk_index)
);
CREATE INDEX idx_chunks_version ON file_chunks(version_id, chunk_index);
CREATE INDEX idx_chunks_object ON file_chunks(object_id);

CREATE TABLE objects (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  object_type TEXT NOT NULL CHECK (object_type IN ('chunk', 'manifest', 'journal_entry', 'journal_head', 'drive_descriptor', 'share_envelope', 'backup_archive')),
  object_identifier TEXT NOT NULL,
  encrypted_size INTEGER NOT NULL DEFAULT 0,
  ciphertext_hash BLOB,
  reference_count INTEGER NOT NULL DEFAULT 0,
  local_state TEXT NOT NULL DEFAULT 'missing' CHECK (local_state IN ('missing', 'present', 'verifying', 'corrupt', 'evicted')),
  remote_state TEXT NOT NULL DEFAULT 'not_uploaded' CHECK (remote_state IN ('not_uploaded', 'uploading', 'uploaded', 'verified', 'missing_remote', 'tombstoned')),
  created_at INTEGER NOT NULL,
  last_verified_at INTEGER,
  last_accessed_at INTEGER,
  deleted_at INTEGER,
  UNIQUE (drive_id, object_identifier)
);
CREATE INDEX idx_objects_remote ON objects(drive_id, remote_state) WHERE deleted_at IS NULL;
CREATE INDEX idx_objects_local ON objects(drive_id, local_state) WHERE deleted_at IS NULL;
CREATE INDEX idx_objects_lru ON objects(drive_id, last_accessed_at) WHERE local_state = 'present';

CREATE TABLE transfers (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  provider_id TEXT NOT NULL REFERENCES providers(id) ON DELETE CASCADE,
  direction TEXT NOT NULL CHECK (direction IN ('upload', 'download', 'remote_delete', 'remote_copy', 'verification')),
  object_id TEXT REFERENCES objects(id),
  node_id TEXT,
  version_id TEXT,
  status TEXT NOT NULL DEFAULT 'queued' CHECK (status IN ('queued', 'running', 'paused', 'complete', 'failed', 'cancelled', 'waiting_for_network', 'waiting_for_unlock', 'waiting_for_provider')),
  priority INTEGER NOT NULL DEFAULT 100,
  bytes_total INTEGER NOT NULL DEFAULT 0,
  bytes_completed INTEGER NOT NULL DEFAULT 0,
  retry_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  created_at INTEGER NOT NULL,
  started_at INTEGER,
  completed_at INTEGER,
  last_error_code TEXT,
  resume_token_encrypted BLOB
);
CREATE INDEX idx_transfers_pick ON transfers(drive_id, status, priority, created_at);
CREATE INDEX idx_transfers_object ON transfers(object_id);

CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  display_name_encrypted BLOB,
  platform TEXT NOT NULL DEFAULT 'unknown',
  public_signing_key BLOB NOT NULL,
  public_exchange_key BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  approved_at INTEGER,
  last_seen_at INTEGER,
  revoked_at INTEGER,
  trust_state TEXT NOT NULL DEFAULT 'pending' CHECK (trust_state IN ('pending', 'trusted', 'revoked')),
  last_sync_revision INTEGER NOT NULL DEFAULT 0,
  is_self INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_devices_trust ON devices(drive_id, trust_state);

CREATE TABLE sync_journal (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  sequence_number INTEGER NOT NULL,
  operation_type TEXT NOT NULL,
  object_type TEXT NOT NULL,
  object_id TEXT NOT NULL,
  payload_encrypted BLOB NOT NULL,
  payload_hash BLOB NOT NULL,
  signature BLOB NOT NULL,
  parent_entry_hash BLOB,
  entry_hash BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  applied_at INTEGER,
  UNIQUE (drive_id, device_id, sequence_number)
);
CREATE INDEX idx_journal_seq ON sync_journal(drive_id, device_id, sequence_number);
CREATE INDEX idx_journal_unapplied ON sync_journal(drive_id, applied_at) WHERE applied_at IS NULL;

CREATE TABLE conflicts (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  conflict_type TEXT NOT NULL CHECK (conflict_type IN ('concurrent_edit', 'delete_vs_edit', 'rename_divergence', 'move_divergence', 'name_collision', 'shared_folder_drift', 'missed_key_rotation', 'revoked_device_write')),
  local_version_id TEXT,
  remote_version_id TEXT,
  detected_at INTEGER NOT NULL,
  resolved_at INTEGER,
  resolution_type TEXT CHECK (resolution_type IN ('kept_local', 'kept_remote', 'kept_both', 'merged', 'deleted_both')),
  resolution_details_encrypted BLOB
);
CREATE INDEX idx_conflicts_open ON conflicts(drive_id, resolved_at) WHERE resolved_at IS NULL;

CREATE TABLE shares (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  share_type TEXT NOT NULL CHECK (share_type IN ('direct_recipient', 'trusted_device', 'encrypted_link', 'shared_folder')),
  recipient_identifier_encrypted BLOB,
  recipient_public_key BLOB,
  permission TEXT NOT NULL CHECK (permission IN ('view_only', 'view_download', 'edit', 'upload_only', 'manager')),
  wrapped_content_key BLOB,
  wrapped_metadata_key BLOB,
  invitation_encrypted BLOB,
  created_at INTEGER NOT NULL,
  expires_at INTEGER,
  revoked_at INTEGER,
  last_accessed_at INTEGER,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'active', 'expired', 'revoked'))
);
CREATE INDEX idx_shares_node ON shares(node_id, status);
CREATE INDEX idx_shares_status ON shares(drive_id, status);

CREATE TABLE share_events (
  id TEXT PRIMARY KEY,
  share_id TEXT NOT NULL REFERENCES shares(id) ON DELETE CASCADE,
  event_type TEXT NOT NULL,
  actor_device_id TEXT,
  details_encrypted BLOB,
  created_at INTEGER NOT NULL,
  previous_event_hash BLOB,
  event_hash BLOB NOT NULL
);
CREATE INDEX idx_share_events ON share_events(share_id, created_at);

CREATE TABLE audit_events (
  id TEXT PRIMARY KEY,
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  event_type TEXT NOT NULL,
  severity TEXT NOT NULL DEFAULT 'info' CHECK (severity IN ('info', 'warning', 'error', 'critical')),
  device_id TEXT,
  node_id TEXT,
  share_id TEXT,
  summary TEXT NOT NULL,
  details_encrypted BLOB,
  previous_event_hash BLOB,
  event_hash BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_audit_drive_time ON audit_events(drive_id, created_at DESC);

CREATE TABLE drive_settings (
  drive_id TEXT NOT NULL REFERENCES drives(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value_json TEXT,
  value_encrypted BLOB,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (drive_id, key)
);
)sql";
}

// IF NOT EXISTS matches by name, so an edited definition under an old name would leave existing
// files with the old index; a changed index needs a new name. idx_nodes_parent_id also serves the
// foreign key on nodes.parent_id: when a node row is deleted, SQLite looks for rows that name it
// as parent, and without this index that is a scan of nodes. idx_nodes_parent cannot answer, since
// it starts with drive_id and skips trashed and deleted rows. For a folder with live child A and
// trashed child B it holds only A, while idx_nodes_parent_id holds both.
const char* added_indexes() {
  // The two literals are joined with nothing between them, so the semicolon ending each is what
  // separates the statements. idx_audit_drive names one column, but SQLite ends each index entry
  // with the rowid of its row, and audit_events has a rowid because its primary key is TEXT and
  // the table is not WITHOUT ROWID. With rows 4, 7 and 9 of drive D and 5 and 8 of drive E, the
  // entries run D4, D7, D9, E5, E8, so a backward read for D starts at its newest row, 9.
  // idx_audit_drive_time sorts by created_at instead, which need not match insertion order.
  return "CREATE INDEX IF NOT EXISTS idx_nodes_parent_id ON nodes(parent_id);"
         "CREATE INDEX IF NOT EXISTS idx_audit_drive ON audit_events(drive_id);";
}

}  // namespace tamblorix::core::db::schema
