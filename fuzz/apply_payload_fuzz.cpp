// Payload JSON of remote journal entries through the apply rules. The first byte picks the
// operation, the rest is the payload text. One in-memory catalogue is made at start with a
// trusted author, folders, a file with a version and a provider under fixed ids, so that the
// seeds (one valid payload per operation, naming those ids) reach every rule. Each input runs in
// a transaction that is rolled back, so inputs do not see each other's changes.
//
// Invariants: the rules fail only with the kinds an entry may fail with (malformed and the
// waits and key mismatch), never with a catalogue error, and the rollback leaves the catalogue
// as it was.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "tamblorix/sync/apply.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace {

using namespace tamblorix;
using contracts::enums::NodeType;
using contracts::enums::OperationType;
using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::VersionId;

// The fixed ids the seeds name.
constexpr std::string_view kDrive = "0d000000-0000-4000-8000-000000000001";
constexpr std::string_view kAuthor = "de000000-0000-4000-8000-000000000001";
constexpr std::string_view kRoot = "00000000-0000-4000-8000-0000000000a0";
constexpr std::string_view kFolder = "00000000-0000-4000-8000-0000000000a1";
constexpr std::string_view kChild = "00000000-0000-4000-8000-0000000000a2";
constexpr std::string_view kFile = "00000000-0000-4000-8000-0000000000a3";
constexpr std::string_view kVersion = "00000000-0000-4000-8000-0000000000b1";

template <class Id>
Id id(std::string_view text) {
  return must(Id::parse(text), "fixed id");
}

core::db::NodeRow node_row(std::string_view node, std::optional<std::string_view> parent,
                           NodeType type) {
  return core::db::NodeRow{.id = id<NodeId>(node),
                           .drive_id = id<DriveId>(kDrive),
                           .parent_id = parent ? std::optional(id<NodeId>(*parent)) : std::nullopt,
                           .node_type = type,
                           .name_encrypted = base::Bytes(40, 1),
                           .name_search_token = base::Bytes(32, 2),
                           .created_at = 1,
                           .updated_at = 1,
                           .metadata_key_wrapped = base::Bytes(72, 3),
                           .revision = 2};
}

struct Catalogue {
  core::db::Db db;
  core::lifecycle::DriveSession session;
  std::int64_t nodes = 0;
};

Catalogue make_catalogue() {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) std::abort();
  auto db = must(core::db::Db::from_connection(core::db::Connection(raw)), "catalogue");
  const DriveId drive = id<DriveId>(kDrive);
  auto master = crypto::rng::random_secret(32);
  const auto pairs = must(crypto::hierarchy::new_domain_keys(master, std::string(kDrive)), "keys");
  auto keyring =
      must(crypto::hierarchy::DriveKeyring::unlock(std::move(master), std::string(kDrive), pairs),
           "keyring");
  core::lifecycle::DriveSession session(std::move(keyring), drive, 1);
  must(core::db::insert_drive(db, {.id = drive, .created_at = 1, .updated_at = 1}), "drive");
  must(core::db::insert_node(db, node_row(kRoot, std::nullopt, NodeType::kFolder)), "root");
  must(core::db::insert_node(db, node_row(kFolder, kRoot, NodeType::kFolder)), "folder");
  must(core::db::insert_node(db, node_row(kChild, kFolder, NodeType::kFolder)), "child");
  must(core::db::insert_node(db, node_row(kFile, kRoot, NodeType::kFile)), "file");
  must(core::db::insert_file_version(
           db, {.id = id<VersionId>(kVersion), .node_id = id<NodeId>(kFile), .is_current = true}),
       "version");
  must(core::db::set_node_current_version(db, id<NodeId>(kFile), id<VersionId>(kVersion), 1),
       "current");
  must(sync::store_rows::upsert_remote_device(db, drive, id<DeviceId>(kAuthor), base::Bytes(32, 4),
                                              base::Bytes(32, 5), std::nullopt, true, 1),
       "author");
  return Catalogue{std::move(db), std::move(session), 0};
}

std::int64_t node_count(core::db::Db& db) {
  return must(
      db.query_one("SELECT COUNT(*) + SUM(revision) FROM nodes", core::db::column<std::int64_t>(0)),
      "count");
}

bool allowed(sync::error::ErrorKind kind) {
  using sync::error::ErrorKind;
  return kind == ErrorKind::kMalformed || kind == ErrorKind::kMissingLocalRow ||
         kind == ErrorKind::kDeviceKeyMismatch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Catalogue catalogue = [] {
    auto made = make_catalogue();
    made.nodes = node_count(made.db);
    return made;
  }();
  if (size == 0) return 0;
  constexpr std::size_t kOperations = 15;
  sync::journal::SignedEntry entry;
  entry.operation = static_cast<OperationType>(data[0] % kOperations);
  entry.drive_id = std::string(kDrive);
  entry.device_id = std::string(kAuthor);
  entry.seq = 1;
  entry.entry_hash.fill(data[0]);

  auto payload = crypto::jsonguard::parse_hardened(
      base::ByteView(data + 1, size - 1),
      {.max_bytes = sync::apply::kMaxPayloadBytes, .max_depth = sync::apply::kMaxPayloadDepth});
  if (!payload || !payload->is_object()) return 0;
  {
    auto tx = must(core::db::Transaction::begin(catalogue.db), "begin");
    const auto outcome =
        sync::apply::dispatch_payload(catalogue.db, catalogue.session, entry, *payload, 2);
    if (!outcome && !allowed(outcome.error().kind())) std::abort();
  }
  if (node_count(catalogue.db) != catalogue.nodes) std::abort();
  return 0;
}
