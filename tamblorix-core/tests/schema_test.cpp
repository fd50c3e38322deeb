// Freezes catalogue schema version 1 as SQLite itself reports it: every table with its columns,
// types, NOT NULL marks, defaults and keys, every foreign key and unique constraint, every index
// and its partial condition, and every CHECK list, read from the enumerations they mirror.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tamblorix/contracts/enums.hpp"
#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using namespace contracts::enums;

struct TableLayout {
  const char* name;
  // One "name TYPE [nn] [=default] [pk]" per column, in order.
  std::vector<std::string> columns;
  // One "column->table(column) cascade|none" per foreign key.
  std::vector<std::string> foreign_keys;
  // One "a,b" per UNIQUE constraint.
  std::vector<std::string> uniques;
};

// Tables stand in creation order, which the first test compares. SQLite does not imply NOT NULL
// for a TEXT primary key, so "id TEXT pk" has no nn, while both key columns of drive_settings
// declare it. Defaults are SQL source text, which is why 'idle' keeps its quotes. A column such as
// current_version_id holds an id but has no foreign key entry, so SQLite does not enforce that its
// row exists.
const TableLayout kTables[] = {
    {"drives",
     {"id TEXT pk", "version INTEGER nn =1", "display_name_encrypted BLOB", "created_at INTEGER nn",
      "updated_at INTEGER nn", "last_unlocked_at INTEGER", "last_locked_at INTEGER",
      "lock_timeout_seconds INTEGER nn =900", "encryption_version INTEGER nn =1",
      "key_derivation_version INTEGER nn =1", "default_provider_id TEXT",
      "sync_enabled INTEGER nn =0", "local_cache_limit_bytes INTEGER nn =10737418240",
      "trash_retention_days INTEGER nn =30",
      R"(version_retention_json TEXT nn ='{"keepLast":20,"keepDailyDays":30,"keepWeeklyWeeks":12}')",
      "key_rotation_status TEXT nn ='idle'"},
     {},
     {}},
    {"key_envelopes",
     {"id TEXT pk", "drive_id TEXT nn", "envelope_type TEXT nn", "version INTEGER nn =1",
      "kdf_type TEXT", "kdf_parameters_json TEXT", "salt BLOB", "nonce BLOB nn",
      "wrapped_drive_key BLOB nn", "created_at INTEGER nn", "retired_at INTEGER"},
     {"drive_id->drives(id) cascade"},
     {}},
    {"domain_keys",
     {"drive_id TEXT nn pk", "domain TEXT nn pk", "wrapped_key BLOB nn", "rotated_at INTEGER"},
     {"drive_id->drives(id) cascade"},
     {}},
    {"providers",
     {"id TEXT pk", "drive_id TEXT nn", "provider_type TEXT nn", "display_name_encrypted BLOB",
      "endpoint_encrypted BLOB", "bucket_or_root_encrypted BLOB", "credential_reference TEXT",
      "is_enabled INTEGER nn =1", "is_primary INTEGER nn =0", "created_at INTEGER nn",
      "updated_at INTEGER nn", "last_health_check_at INTEGER", "last_health_status TEXT",
      "configuration_encrypted BLOB"},
     {"drive_id->drives(id) cascade"},
     {}},
    {"nodes",
     {"id TEXT pk", "drive_id TEXT nn", "parent_id TEXT", "node_type TEXT nn",
      "name_encrypted BLOB nn", "name_search_token BLOB", "meta_encrypted BLOB",
      "created_at INTEGER nn", "updated_at INTEGER nn", "accessed_at INTEGER", "trashed_at INTEGER",
      "deleted_at INTEGER", "current_version_id TEXT", "favourite INTEGER nn =0",
      "pinned_offline INTEGER nn =0", "sync_state TEXT nn ='local_only'",
      "metadata_key_wrapped BLOB nn", "revision INTEGER nn =0"},
     {"drive_id->drives(id) cascade", "parent_id->nodes(id) none"},
     {}},
    {"file_versions",
     {"id TEXT pk", "node_id TEXT nn", "version_number INTEGER nn", "size_bytes INTEGER nn",
      "content_hash BLOB nn", "manifest_object_id TEXT", "content_key_wrapped BLOB nn",
      "created_at INTEGER nn", "device_id TEXT", "parent_version_id TEXT", "change_type TEXT nn",
      "comment_encrypted BLOB", "is_current INTEGER nn =0", "deleted_at INTEGER"},
     {"node_id->nodes(id) cascade", "parent_version_id->file_versions(id) none"},
     {"node_id,version_number"}},
    {"file_chunks",
     {"id TEXT pk", "version_id TEXT nn", "chunk_index INTEGER nn", "plaintext_size INTEGER nn",
      "ciphertext_size INTEGER nn", "ciphertext_hash BLOB nn", "object_id TEXT nn",
      "compression_type TEXT nn ='none'", "created_at INTEGER nn"},
     {"version_id->file_versions(id) cascade"},
     {"version_id,chunk_index"}},
    {"objects",
     {"id TEXT pk", "drive_id TEXT nn", "object_type TEXT nn", "object_identifier TEXT nn",
      "encrypted_size INTEGER nn =0", "ciphertext_hash BLOB", "reference_count INTEGER nn =0",
      "local_state TEXT nn ='missing'", "remote_state TEXT nn ='not_uploaded'",
      "created_at INTEGER nn", "last_verified_at INTEGER", "last_accessed_at INTEGER",
      "deleted_at INTEGER"},
     {"drive_id->drives(id) cascade"},
     {"drive_id,object_identifier"}},
    {"transfers",
     {"id TEXT pk", "drive_id TEXT nn", "provider_id TEXT nn", "direction TEXT nn",
      "object_id TEXT", "node_id TEXT", "version_id TEXT", "status TEXT nn ='queued'",
      "priority INTEGER nn =100", "bytes_total INTEGER nn =0", "bytes_completed INTEGER nn =0",
      "retry_count INTEGER nn =0", "next_attempt_at INTEGER", "created_at INTEGER nn",
      "started_at INTEGER", "completed_at INTEGER", "last_error_code TEXT",
      "resume_token_encrypted BLOB"},
     {"drive_id->drives(id) cascade", "provider_id->providers(id) cascade",
      "object_id->objects(id) none"},
     {}},
    {"devices",
     {"id TEXT pk", "drive_id TEXT nn", "display_name_encrypted BLOB",
      "platform TEXT nn ='unknown'", "public_signing_key BLOB nn", "public_exchange_key BLOB nn",
      "created_at INTEGER nn", "approved_at INTEGER", "last_seen_at INTEGER", "revoked_at INTEGER",
      "trust_state TEXT nn ='pending'", "last_sync_revision INTEGER nn =0",
      "is_self INTEGER nn =0"},
     {"drive_id->drives(id) cascade"},
     {}},
    {"sync_journal",
     {"id TEXT pk", "drive_id TEXT nn", "device_id TEXT nn", "sequence_number INTEGER nn",
      "operation_type TEXT nn", "object_type TEXT nn", "object_id TEXT nn",
      "payload_encrypted BLOB nn", "payload_hash BLOB nn", "signature BLOB nn",
      "parent_entry_hash BLOB", "entry_hash BLOB nn", "created_at INTEGER nn",
      "applied_at INTEGER"},
     {"drive_id->drives(id) cascade"},
     {"drive_id,device_id,sequence_number"}},
    {"conflicts",
     {"id TEXT pk", "drive_id TEXT nn", "node_id TEXT nn", "conflict_type TEXT nn",
      "local_version_id TEXT", "remote_version_id TEXT", "detected_at INTEGER nn",
      "resolved_at INTEGER", "resolution_type TEXT", "resolution_details_encrypted BLOB"},
     {"drive_id->drives(id) cascade", "node_id->nodes(id) cascade"},
     {}},
    {"shares",
     {"id TEXT pk", "drive_id TEXT nn", "node_id TEXT nn", "share_type TEXT nn",
      "recipient_identifier_encrypted BLOB", "recipient_public_key BLOB", "permission TEXT nn",
      "wrapped_content_key BLOB", "wrapped_metadata_key BLOB", "invitation_encrypted BLOB",
      "created_at INTEGER nn", "expires_at INTEGER", "revoked_at INTEGER",
      "last_accessed_at INTEGER", "status TEXT nn ='pending'"},
     {"drive_id->drives(id) cascade", "node_id->nodes(id) cascade"},
     {}},
    {"share_events",
     {"id TEXT pk", "share_id TEXT nn", "event_type TEXT nn", "actor_device_id TEXT",
      "details_encrypted BLOB", "created_at INTEGER nn", "previous_event_hash BLOB",
      "event_hash BLOB nn"},
     {"share_id->shares(id) cascade"},
     {}},
    {"audit_events",
     {"id TEXT pk", "drive_id TEXT nn", "event_type TEXT nn", "severity TEXT nn ='info'",
      "device_id TEXT", "node_id TEXT", "share_id TEXT", "summary TEXT nn",
      "details_encrypted BLOB", "previous_event_hash BLOB", "event_hash BLOB nn",
      "created_at INTEGER nn"},
     {"drive_id->drives(id) cascade"},
     {}},
    {"drive_settings",
     {"drive_id TEXT nn pk", "key TEXT nn pk", "value_json TEXT", "value_encrypted BLOB",
      "updated_at INTEGER nn"},
     {"drive_id->drives(id) cascade"},
     {}},
};

// Expected shape of one index. The columns are written as joined() prints them, with a comma and
// no space, and the condition is compared as literal text.
struct IndexLayout {
  const char* name;
  const char* table;
  const char* columns;  // "a,b desc"
  const char* partial;  // the WHERE condition, or ""
};

// Entries of one table must follow their creation order, since that order is checked. The order of
// the tables is not, because the test picks entries by table name: after nodes it expects parent,
// trash, sync, search and pinned.
const IndexLayout kIndexes[] = {
    {"idx_envelopes_drive", "key_envelopes", "drive_id,envelope_type", "retired_at IS NULL"},
    {"idx_providers_drive", "providers", "drive_id,is_enabled", ""},
    {"idx_nodes_parent", "nodes", "drive_id,parent_id,updated_at",
     "trashed_at IS NULL AND deleted_at IS NULL"},
    {"idx_nodes_trash", "nodes", "drive_id,trashed_at",
     "trashed_at IS NOT NULL AND deleted_at IS NULL"},
    {"idx_nodes_sync", "nodes", "drive_id,sync_state", ""},
    {"idx_nodes_search", "nodes", "drive_id,name_search_token", ""},
    {"idx_nodes_pinned", "nodes", "drive_id,pinned_offline", "pinned_offline = 1"},
    {"idx_versions_node", "file_versions", "node_id,version_number desc", ""},
    {"idx_chunks_version", "file_chunks", "version_id,chunk_index", ""},
    {"idx_chunks_object", "file_chunks", "object_id", ""},
    {"idx_objects_remote", "objects", "drive_id,remote_state", "deleted_at IS NULL"},
    {"idx_objects_local", "objects", "drive_id,local_state", "deleted_at IS NULL"},
    {"idx_objects_lru", "objects", "drive_id,last_accessed_at", "local_state = 'present'"},
    {"idx_transfers_pick", "transfers", "drive_id,status,priority,created_at", ""},
    {"idx_transfers_object", "transfers", "object_id", ""},
    {"idx_devices_trust", "devices", "drive_id,trust_state", ""},
    {"idx_journal_seq", "sync_journal", "drive_id,device_id,sequence_number", ""},
    {"idx_journal_unapplied", "sync_journal", "drive_id,applied_at", "applied_at IS NULL"},
    {"idx_conflicts_open", "conflicts", "drive_id,resolved_at", "resolved_at IS NULL"},
    {"idx_shares_node", "shares", "node_id,status", ""},
    {"idx_shares_status", "shares", "drive_id,status", ""},
    {"idx_share_events", "share_events", "share_id,created_at", ""},
    {"idx_audit_drive_time", "audit_events", "drive_id,created_at desc", ""},
};

// Created at open after the schema, so they come after every table.
const IndexLayout kAddedIndexes[] = {
    {"idx_nodes_parent_id", "nodes", "parent_id", ""},
    {"idx_audit_drive", "audit_events", "drive_id", ""},
};

// Lists the texts of an enumeration in the order of kTexts. As kChecks is built from them, a value
// added to an enumeration but not to the schema makes the CHECK test fail.
template <class E>
std::vector<std::string_view> texts_of() {
  const auto& texts = EnumInfo<E>::kTexts;
  return {texts.begin(), texts.end()};
}

// One column restricted to a list of texts. Their order matters as well, because the list is
// searched for as one piece of SQL.
struct CheckLayout {
  const char* table;
  const char* column;
  std::vector<std::string_view> texts;
};

// Two lists are spelled out here and the others come from enumerations. A nullable column such as
// conflicts.resolution_type needs no entry for null: IN yields null for a null value, and SQLite
// accepts a CHECK whose result is null.
const CheckLayout kChecks[] = {
    {"key_envelopes",
     "envelope_type",
     {"passphrase", "os_keystore", "recovery_package", "trusted_device", "recipient_share",
      "backup"}},
    {"providers", "provider_type", texts_of<ProviderType>()},
    {"nodes", "node_type", texts_of<NodeType>()},
    {"nodes", "sync_state", texts_of<SyncState>()},
    {"file_versions", "change_type", texts_of<ChangeType>()},
    {"objects", "object_type", texts_of<ObjectType>()},
    {"objects", "local_state", texts_of<LocalState>()},
    {"objects", "remote_state", texts_of<RemoteState>()},
    {"transfers", "direction", texts_of<TransferDirection>()},
    {"transfers", "status", texts_of<TransferStatus>()},
    {"devices", "trust_state", texts_of<TrustState>()},
    {"conflicts", "conflict_type", texts_of<ConflictType>()},
    {"conflicts", "resolution_type", texts_of<ResolutionType>()},
    {"shares", "share_type", texts_of<ShareType>()},
    {"shares", "permission", texts_of<SharePermission>()},
    {"shares", "status", texts_of<ShareStatus>()},
    {"audit_events", "severity", {"info", "warning", "error", "critical"}},
};

using Schema = testing::CatalogueTest;

// Runs a query and decodes its rows with the given function. A failed query marks the test failed
// and yields an empty vector, so the caller can go on. Callers name T explicitly, because it
// cannot be deduced from a lambda passed as a std::function.
template <class T>
std::vector<T> rows(Db& db, const std::string& sql,
                    const std::function<Result<T>(const Row&)>& decode) {
  auto result = db.query_all(sql, decode);
  // GoogleTest evaluates the streamed part only when the expectation fails, so error() is not
  // called on a successful result.
  EXPECT_TRUE(result) << sql << ": " << result.error().detail();
  return result ? *result : std::vector<T>{};
}

// Catalogue metadata always decodes; a failure shows up as a mismatch, not a crash.
std::string text(const Row& row, int column) {
  return row.get<std::string>(column).value_or("<undecodable>");
}
// A value that cannot be decoded counts as false and so shows up as a missing nn, pk or desc mark.
bool flag(const Row& row, int column) { return row.get<bool>(column).value_or(false); }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  // An empty result so far means this is the first part, which gets no comma: node_id and
  // version_number become "node_id,version_number".
  for (const auto& part : parts) out += (out.empty() ? "" : ",") + part;
  return out;
}

TEST_F(Schema, TablesAreCreatedInOrderWithTheirIndexesAfterEach) {
  std::vector<std::string> expected;
  for (const auto& table : kTables) {
    expected.push_back(table.name);
    for (const auto& index : kIndexes) {
      // The string_view makes this a comparison of characters; two plain char pointers would be
      // compared by address.
      if (std::string_view(index.table) == table.name) expected.push_back(index.name);
    }
  }
  // These two come last although their tables are created much earlier. Their columns,
  // nodes.parent_id and audit_events.drive_id, are child keys of foreign keys, which SQLite has to
  // search when a parent row is deleted.
  for (const auto& index : kAddedIndexes) expected.push_back(index.name);
  // In a newly created catalogue the rowid follows the order of creation. The name filter drops
  // the sqlite_autoindex entries that SQLite adds by itself for TEXT primary keys and UNIQUE
  // constraints.
  const auto actual = rows<std::string>(
      db(), "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid",
      column<std::string>(0));
  EXPECT_EQ(actual, expected);
}

TEST_F(Schema, ColumnsKeysAndConstraintsMatchTheLayout) {
  for (const auto& table : kTables) {
    SCOPED_TRACE(table.name);
    // The name notnull is quoted because it is also an SQL keyword. Sorting by cid gives the
    // declared order, so a column that moved fails the comparison even if nothing else changed.
    const auto columns = rows<std::string>(
        db(),
        std::string("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('") +
            table.name + "') ORDER BY cid",
        [](const Row& r) -> Result<std::string> {
          // Builds the entry in the format of kTables, for example "lock_timeout_seconds INTEGER
          // nn =900".
          std::string out = text(r, 0) + " " + text(r, 1);
          if (flag(r, 2)) out += " nn";
          // A column without a default delivers null and gets no mark. The value_or folds a
          // decoding failure into the same empty optional.
          if (auto dflt = r.get<std::optional<std::string>>(3).value_or(std::nullopt)) {
            out += " =" + *dflt;
          }
          // SQLite gives the position of the column within the primary key, counted from 1, and 0
          // for a column outside it. In domain_keys, drive_id has 1 and domain has 2, and both
          // must read as true.
          if (flag(r, 4)) out += " pk";
          return out;
        });
    EXPECT_EQ(columns, table.columns);

    const auto foreign_keys =
        rows<std::string>(db(),
                          std::string("SELECT \"from\", \"table\", \"to\", on_delete FROM "
                                      "pragma_foreign_key_list('") +
                              table.name + "') ORDER BY id DESC",
                          [](const Row& r) -> Result<std::string> {
                            // An action other than CASCADE, such as the default NO ACTION, is
                            // printed as none, so the parent link of nodes becomes
                            // "parent_id->nodes(id) none".
                            return text(r, 0) + "->" + text(r, 1) + "(" + text(r, 2) + ") " +
                                   (text(r, 3) == "CASCADE" ? "cascade" : "none");
                          });
    auto expected_fks = table.foreign_keys;
    // Multisets ignore the order of the keys within a table, yet a missing, extra or doubled key
    // still fails.
    EXPECT_EQ(std::multiset<std::string>(foreign_keys.begin(), foreign_keys.end()),
              std::multiset<std::string>(expected_fks.begin(), expected_fks.end()));

    // Origin u selects the indexes that UNIQUE constraints create. Those behind primary keys have
    // pk, and those from CREATE INDEX have c and are left to the next test.
    const auto unique_indexes = rows<std::string>(
        db(),
        std::string("SELECT name FROM pragma_index_list('") + table.name + "') WHERE origin = 'u'",
        column<std::string>(0));
    std::vector<std::string> uniques;
    for (const auto& index : unique_indexes) {
      // Sorting by seqno keeps the column order of the constraint, so the same columns in another
      // order would not match.
      uniques.push_back(joined(rows<std::string>(
          db(), "SELECT name FROM pragma_index_info('" + index + "') ORDER BY seqno",
          column<std::string>(0))));
    }
    // This comparison depends on order. No table in kTables has more than one UNIQUE constraint;
    // with a second one, the order in which SQLite lists its indexes would start to matter.
    EXPECT_EQ(uniques, table.uniques);
  }
}

TEST_F(Schema, IndexesCoverTheirColumnsAndConditions) {
  std::vector<IndexLayout> all(std::begin(kIndexes), std::end(kIndexes));
  all.insert(all.end(), std::begin(kAddedIndexes), std::end(kAddedIndexes));
  for (const auto& index : all) {
    SCOPED_TRACE(index.name);
    const auto found = rows<std::pair<std::string, std::string>>(
        db(),
        std::string("SELECT tbl_name, sql FROM sqlite_master WHERE type = 'index' AND name = '") +
            index.name + "'",
        [](const Row& r) -> Result<std::pair<std::string, std::string>> {
          return std::pair(text(r, 0), text(r, 1));
        });
    // An ASSERT, because found[0] is read next and does not exist if the index is absent.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, index.table);

    const auto columns =
        rows<std::string>(db(),
                          std::string("SELECT name, \"desc\" FROM pragma_index_xinfo('") +
                              index.name + "') WHERE key = 1 ORDER BY seqno",
                          [](const Row& r) -> Result<std::string> {
                            return text(r, 0) + (flag(r, 1) ? " desc" : "");
                          });
    EXPECT_EQ(joined(columns), index.columns);

    const std::string& sql = found[0].second;
    // The word with its two spaces is 7 characters long, so the condition begins at where + 7; for
    // idx_nodes_pinned that leaves "pinned_offline = 1". The stored statement keeps its original
    // wording, so spacing and letter case in the condition count too.
    const auto where = sql.find(" WHERE ");
    EXPECT_EQ(where == std::string::npos ? "" : sql.substr(where + 7), index.partial);
    // Uniqueness is left to the table constraints, so none of these indexes may enforce it.
    EXPECT_EQ(sql.find("UNIQUE"), std::string::npos);
  }
}

TEST_F(Schema, CheckListsHoldExactlyTheEnumerationTexts) {
  for (const auto& check : kChecks) {
    SCOPED_TRACE(std::string(check.table) + "." + check.column);
    std::string list;
    for (const auto text : check.texts) {
      // Spells the list as the schema does, each text in single quotes with a comma and a space
      // between: 'info', 'warning', 'error', 'critical'.
      list += (list.empty() ? "'" : ", '") + std::string(text) + "'";
    }
    const auto sql = rows<std::string>(
        db(),
        std::string("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '") +
            check.table + "'",
        column<std::string>(0));
    ASSERT_EQ(sql.size(), 1u);
    // Beginning with CHECK and the column name ties the list to its own column, which matters for
    // objects and shares with three lists each. The two closing brackets make the match fail if
    // the schema has a further text at the end.
    EXPECT_NE(sql[0].find(std::string("CHECK (") + check.column + " IN (" + list + "))"),
              std::string::npos);
  }
  // And nothing else is checked.
  const auto all = rows<std::string>(db(), "SELECT sql FROM sqlite_master WHERE type = 'table'",
                                     column<std::string>(0));
  std::size_t count = 0;
  for (const auto& sql : all) {
    // Counts the hits in one table's SQL, restarting one character past the last. The search is
    // case-sensitive, so last_health_check_at in providers does not count, but an upper-case CHECK
    // inside a comment in the stored SQL would.
    for (auto at = sql.find("CHECK"); at != std::string::npos; at = sql.find("CHECK", at + 1)) {
      ++count;
    }
  }
  EXPECT_EQ(count, std::size(kChecks));
}

}  // namespace
}  // namespace tamblorix::core::db
