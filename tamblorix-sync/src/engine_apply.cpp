// Applying the stored remote entries in sweeps.

#include <spdlog/spdlog.h>

#include <map>
#include <optional>
#include <string>

#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/sync/apply.hpp"
#include "tamblorix/sync/conflict.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "write_scope.hpp"

namespace tamblorix::sync::engine {
namespace {

using apply::ApplyOutcome;
using contracts::enums::ConflictType;
using contracts::enums::TrustState;
using error::ErrorKind;
using error::SyncError;
using store_rows::DeviceRow;
using store_rows::JournalKey;

using Author = std::optional<DeviceRow>;

// Applied entries share one commit, up to this many (each in a savepoint of its own). The group
// is committed before anything is recorded, before a revoked write's own transaction and at the
// end of the call, so every outcome leaves the catalogue as committing each entry alone would;
// only a crash loses more work, which the next pass does again.
constexpr std::size_t kApplyCommitGroup = 1024;

class Sweeps {
 public:
  Sweeps(Db& db, const DriveSession& session, SyncReport& report)
      : db_(db), session_(session), report_(report), group_(db, kApplyCommitGroup) {}

  // Every sweep; what was applied before a failure is committed before it is returned.
  Result<void> run() {
    auto swept = sweeps();
    auto committed = group_.commit();
    if (!swept) return swept;
    return committed;
  }

 private:
  Result<void> sweeps() {
    for (;;) {
      ++sweep_;
      progress_ = false;
      // Revocations go first, so that a revoked device's other pending entries meet its
      // revocation instead of being applied. Their authors are judged as they stand now, before
      // any of them is applied.
      const auto revocations =
          TRY(store_rows::unapplied_keys_of_operation(db_, drive(), OperationType::kDeviceRevoked));
      std::map<std::string, Author> judged;
      for (const auto& key : revocations) {
        if (!judged.contains(key.device_id)) judged.emplace(key.device_id, TRY(author(key)));
      }
      for (const auto& key : revocations) TRY(visit(key, judged.at(key.device_id)));
      authors_.clear();
      TRY(store_rows::for_each_unapplied_key(
          db_, drive(), [&](const JournalKey& key) -> Result<void> {
            if (key.operation_type == contracts::enums::as_str(OperationType::kDeviceRevoked)) {
              return {};
            }
            auto visited = visit(key, TRY(known_author(key)));
            // Only an entry about a device changes a device's row while entries are applied.
            if (key.operation_type == contracts::enums::as_str(OperationType::kDeviceAdded)) {
              authors_.clear();
            }
            return visited;
          }));
      if (!progress_) return {};
    }
  }

  const contracts::ids::DriveId& drive() const { return session_.drive_id(); }

  // An id that does not parse counts as a device without a row.
  Result<Author> author(const JournalKey& key) {
    const auto device = contracts::ids::DeviceId::parse(key.device_id);
    if (!device) return Author{};
    return store_rows::device_by_id(db_, *device);
  }

  // The author as `author` reads it, read once per device in a sweep (a pass applies thousands
  // of entries of a few devices).
  Result<Author> known_author(const JournalKey& key) {
    if (const auto found = authors_.find(key.device_id); found != authors_.end()) {
      return found->second;
    }
    Author read = TRY(author(key));
    return authors_.emplace(key.device_id, std::move(read)).first->second;
  }

  Result<void> visit(const JournalKey& key, const Author& author) {
    if (author && author->trust_state == TrustState::kTrusted && !author->revoked_at) {
      return apply_one(key, author);
    }
    if (author && author->trust_state == TrustState::kRevoked) return revoked_write(key);
    spdlog::warn("stored entry from a not-yet-trusted device: not applied device={} seq={}",
                 key.device_id, key.sequence_number);
    return {};
  }

  Result<void> apply_one(const JournalKey& key, const Author& author) {
    const auto row =
        TRY(store_rows::entry_by_seq(db_, drive(), key.device_id, key.sequence_number));
    if (!row || row->applied_at) return {};
    const auto entry = TRY(row->to_signed_entry());
    TRY(group_.open());
    auto outcome =
        apply::apply_entry(db_, session_, entry, author, [this] { return group_.commit(); });
    if (outcome) {
      if (*outcome != ApplyOutcome::kUnchanged) ++report_.applied;
      if (*outcome == ApplyOutcome::kConflicted) ++report_.conflicts;
      progress_ = true;
      return group_.add();
    }
    const ErrorKind kind = outcome.error().kind();
    if (kind == ErrorKind::kMissingLocalRow) return {};
    // Recorded where it was found (once per entry); apply_pending counts the events.
    if (apply::is_integrity_kind(kind)) return {};
    return std::unexpected(std::move(outcome).error());
  }

  // The node a revoked device's entry concerns: the node it names, the node of the version it
  // names, or else the root folder.
  Result<contracts::ids::NodeId> concerned_node(const std::string& object_id) {
    if (const auto node = contracts::ids::NodeId::parse(object_id)) {
      if (TRY(conflict::node_exists(db_, *node))) return *node;
    }
    if (const auto version = contracts::ids::VersionId::parse(object_id)) {
      auto row = core::db::get_file_version(db_, *version);
      if (!row) return std::unexpected(SyncError::from_drive(std::move(row).error()));
      if (*row) return (*row)->node_id;
    }
    auto root = core::db::root_node_id(db_, drive());
    if (!root) return std::unexpected(SyncError::from_drive(std::move(root).error()));
    return *root;
  }

  Result<void> revoked_write(const JournalKey& key) {
    // A revoked author's entries stay pending for good; once they have been visited, their
    // conflicts are open and a later sweep would only read them again.
    const auto [first, inserted] = revoked_in_sweep_.try_emplace(key.device_id, sweep_);
    if (!inserted && first->second != sweep_) return {};
    const auto node = TRY(concerned_node(key.object_id));
    if (TRY(store_rows::open_conflict(db_, drive(), node, ConflictType::kRevokedDeviceWrite))) {
      return {};
    }
    TRY(group_.commit());
    {
      auto tx = core::db::Transaction::begin(db_);
      if (!tx) return std::unexpected(SyncError::from_db(tx.error()));
      TRY(conflict::record_revoked_write(db_, drive(), node, core::now_unix()));
      if (auto committed = tx->commit(); !committed) {
        return std::unexpected(SyncError::from_db(committed.error()));
      }
    }
    TRY(apply::audit_integrity(db_, session_, "revoked_device_write",
                               "revoked/" + key.device_id + "/" + node.to_string()));
    ++report_.conflicts;
    return {};
  }

  Db& db_;
  const DriveSession& session_;
  SyncReport& report_;
  int sweep_ = 0;
  bool progress_ = false;
  // Revoked authors, with the sweep in which their pending entries were visited.
  std::map<std::string, int> revoked_in_sweep_;
  // Authors read in this sweep, by device id.
  std::map<std::string, Author> authors_;
  CommitGroup group_;
};

}  // namespace

Result<void> apply_pending(Db& db, const DriveSession& session, SyncReport& report) {
  const std::uint64_t before = TRY(apply::integrity_event_count(db, session));
  TRY(Sweeps(db, session, report).run());
  report.integrity_failures += TRY(apply::integrity_event_count(db, session)) - before;
  return {};
}

}  // namespace tamblorix::sync::engine
