/*
 * Builds a peer device's signed journal chain inside the test drive's own database, with no
 * provider involved, and reads back what the engine made of it. A test makes a Peer, passes one of
 * the payload texts to `put`, which signs and chains the entry and leaves it unapplied, then calls
 * `apply_all`, and only then asks the readers. The Peer carries the chain state between calls, so
 * the order of the `put` calls is the order of its chain. The readers query the database anew at
 * each call and keep nothing from before.
 */
#pragma once

// Remote devices that write signed entries into the test drive's journal, as the pull step
// stores them (pending), and readers of what applying them left behind: conflicts and the
// codes of the integrity events in the audit log.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync_fixture.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/labels.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/sync/apply.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "test_support.hpp"

namespace tamblorix::sync::testing {

using contracts::enums::ConflictType;
using contracts::enums::OperationType;
using contracts::enums::TrustState;
using contracts::ids::DeviceId;
using contracts::ids::NodeId;
using contracts::ids::VersionId;

// What a failed Result compares equal to.
inline std::unexpected<error::SyncError> fails(error::SyncError error) {
  return std::unexpected(std::move(error));
}

// A device of the drive other than this one, with its own chain.
struct Peer {
  // Random, so where this device sorts among others differs between runs unless the test fixes the
  // id.
  DeviceId id = DeviceId::generate();
  crypto::sign::Ed25519KeyPair key = crypto::sign::Ed25519KeyPair::generate();
  // The last sequence number used: 0 before any entry, so the first entry gets 1.
  std::uint64_t seq = 0;
  // Hash of the last entry, the parent of the next one. It moves together with `seq`: a copy of a
  // Peer that writes on its own reuses the same numbers and parents, which forks the chain.
  journal::Hash tip{};

  std::string text() const { return id.to_string(); }
  std::string signing_pub() const { return store_rows::encode_blob(key.public_bytes()); }
};

class ApplyTest : public DriveTest {
 public:
  // A peer with a devices row in `trust` (none when `trust` is empty); `id_text` fixes where its
  // entries sort.
  Peer peer(std::optional<TrustState> trust = TrustState::kTrusted,
            std::optional<std::string_view> id_text = std::nullopt) {
    // With no `trust` the id has no devices row, but its entries can still be signed and stored;
    // `add_device` may add the row later.
    Peer p;
    // Set before the row is added, because the row takes its id from the peer.
    if (id_text) p.id = must(DeviceId::parse(*id_text), "device id");
    if (trust) add_device(p, *trust);
    return p;
  }
  void add_device(const Peer& p, TrustState trust) {
    const auto& pub = p.key.public_bytes();
    // The signing key is the peer's real one, matching the key that signs its entries. The
    // exchange key is filler, the same 32 bytes of 7 that `payloads::device_added` announces, so
    // the row and such an entry agree.
    store_rows::DeviceRow row{.id = p.id,
                              .drive_id = drive_id(),
                              .platform = "test",
                              .public_signing_key = base::Bytes(pub.begin(), pub.end()),
                              .public_exchange_key = base::Bytes(32, 7),
                              .created_at = 10,
                              .trust_state = trust};
    must(store_rows::insert_device(db(), row), "device");
  }

  // The peer's next entry, its payload `payload` taken as it is, stored pending.
  journal::SignedEntry put(Peer& p, OperationType op, std::string_view object_id,
                           std::string_view payload) {
    // Named locals, since a view into a temporary string would dangle before `build_entry` reads
    // the fields.
    const std::string drive = drive_text();
    const std::string device = p.text();
    // The sequence number is raised here and the parent is the tip so far: after two calls `seq`
    // is 2 and entry 2 has the hash of entry 1 as its parent. The object type follows from the
    // operation, so the two cannot disagree.
    const journal::EntryFields fields{.drive_id = drive,
                                      .device_id = device,
                                      .seq = ++p.seq,
                                      .operation = op,
                                      .object_type = engine::object_type_of(op),
                                      .object_id = object_id,
                                      .created_at = 1'700'000'000,
                                      .parent_hash = p.tip};
    // The payload is signed without being parsed here, so a malformed text also becomes a properly
    // signed entry and reaches the apply step.
    auto entry =
        must(journal::build_entry(p.key, journal_key(), fields, base::as_bytes(payload)), "entry");
    // Moved only after the build, which needs the old tip as parent.
    p.tip = entry.entry_hash;
    must(store_rows::insert_entry(db(), drive_id(), entry, std::nullopt), "store");
    return entry;
  }

  // Each call starts from an empty report, so its counts cover that call alone. Success is
  // expected; a test of a failing apply has to call `apply_pending` itself.
  engine::SyncReport apply_all() {
    engine::SyncReport report;
    must(engine::apply_pending(db(), session(), report), "apply_pending");
    return report;
  }

  // Looked up by device and sequence number, not by hash; the entry must be stored, as there is no
  // row to read otherwise.
  bool applied(const journal::SignedEntry& entry) {
    return must(store_rows::entry_by_seq(db(), drive_id(), entry.device_id, entry.seq), "row")
        .value()
        .applied_at.has_value();
  }

  std::vector<store_rows::ConflictRow> conflicts() {
    return must(store_rows::list_conflicts(db(), drive_id()), "conflicts");
  }
  // Resolved conflicts count too, since `resolved_at` is not looked at.
  std::int64_t conflicts_of(ConflictType type, const NodeId& node) {
    return count("SELECT COUNT(*) FROM conflicts WHERE conflict_type = '" +
                 std::string(contracts::enums::as_str(type)) + "' AND node_id = '" +
                 node.to_string() + "'");
  }

  // The "code" of every sync_integrity_failure event, oldest first.
  std::vector<std::string> integrity_codes() {
    // The code sits in the encrypted details, so reading it takes the key of the session's audit
    // domain.
    const auto& key = must(session().keyring().domain("audit"), "audit key").get();
    std::vector<std::string> codes;
    for (const auto& row : must(core::db::list_audit_events(db(), drive_id()), "audit")) {
      if (row.event_type != "sync_integrity_failure") continue;
      // Expectations rather than assertions: a wrong severity or summary fails the test, yet the
      // codes are still collected.
      EXPECT_EQ(row.severity, "critical");
      EXPECT_EQ(row.summary, "integrity check failed");
      // Binds the details to the drive and to this row's id. Purpose, field names and their order
      // must be the same as when the event was sealed, or opening fails.
      const auto aad = crypto::aad::Aad(core::labels::kAuditDetailsPurpose)
                           .field("drive", drive_text())
                           .field("id", row.id.to_string());
      const auto text =
          must(crypto::aead::open_bytes(key.span(), aad, row.details_encrypted.value()), "open");
      codes.push_back(
          nlohmann::json::parse(text.begin(), text.end()).at("code").get<std::string>());
    }
    return codes;
  }

  core::db::NodeRow node(const NodeId& id) {
    return must(core::db::get_node(db(), id), "node").value();
  }
  // A folder right under the root, inserted as this device made it.
  NodeId folder(std::string_view name, std::optional<NodeId> parent = std::nullopt) {
    // The root is only the default; a given `parent` takes its place.
    return drive_.add_node(parent ? *parent : drive_.root(), contracts::enums::NodeType::kFolder,
                           name);
  }
  const NodeId& root() const { return drive_.root(); }
};

// Payload texts of the operations, as another device's journalling writes them.
namespace payloads {

// Nothing is escaped, so the text must hold no quote or backslash.
inline std::string q(std::string_view text) { return "\"" + std::string(text) + "\""; }
// `size` counts the bytes before encoding, not the characters of the text.
inline std::string b64(std::size_t size, std::uint8_t fill) {
  return store_rows::encode_blob(base::Bytes(size, fill));
}

// Without a parent or token the member is left out, not written as null. `token` is the fill byte
// of a 32-byte search token, so two nodes given the same number carry equal tokens.
inline std::string created(const NodeId& node, const std::optional<NodeId>& parent,
                           std::optional<std::uint8_t> token = std::nullopt) {
  std::string text = R"({"nodeId":)" + q(node.to_string()) + R"(,"nodeType":"folder")" +
                     R"(,"nameSealed":)" + q(b64(40, 1)) + R"(,"nodeKeyWrapped":)" + q(b64(72, 2));
  if (parent) text += R"(,"parentId":)" + q(parent->to_string());
  if (token) text += R"(,"searchToken":)" + q(b64(32, *token));
  return text + "}";
}
// The sealed name is filled with 9 where `created` uses 1, so a rename that took effect shows in
// the row.
inline std::string renamed(const NodeId& node, std::int64_t revision) {
  return R"({"nodeId":)" + q(node.to_string()) + R"(,"nameSealed":)" + q(b64(40, 9)) +
         R"(,"revision":)" + std::to_string(revision) + "}";
}
inline std::string moved(const NodeId& node, const NodeId& parent, std::int64_t revision) {
  return R"({"nodeId":)" + q(node.to_string()) + R"(,"newParentId":)" + q(parent.to_string()) +
         R"(,"revision":)" + std::to_string(revision) + "}";
}
inline std::string of_node(const NodeId& node, std::int64_t revision = 0) {
  return R"({"nodeId":)" + q(node.to_string()) + R"(,"revision":)" + std::to_string(revision) + "}";
}
// The manifest object id is new at each call, so equal arguments still give different payloads.
// `number` does not follow from `parent`: a child version stays at 1 unless the caller passes its
// number.
inline std::string version(const NodeId& node, const VersionId& version,
                           const std::optional<VersionId>& parent = std::nullopt,
                           std::int64_t number = 1) {
  std::string text = R"({"nodeId":)" + q(node.to_string()) + R"(,"versionId":)" +
                     q(version.to_string()) + R"(,"versionNumber":)" + std::to_string(number) +
                     R"(,"sizeBytes":5,"manifestObjectId":)" +
                     q(contracts::ids::ObjectId::generate().to_string()) +
                     R"(,"contentKeyWrapped":)" + q(b64(72, 3)) + R"(,"changeType":"modified")";
  if (parent) text += R"(,"parentVersionId":)" + q(parent->to_string());
  return text + "}";
}
// A `signing_size` of 0 announces the peer's real key; another value puts that many filler bytes
// in its place, so 31 gives a key of 31 bytes that is not the peer's.
inline std::string device_added(const Peer& p, std::size_t signing_size = 0) {
  const std::string signing = signing_size == 0 ? p.signing_pub() : b64(signing_size, 4);
  return R"({"deviceId":)" + q(p.text()) + R"(,"signingPub":)" + q(signing) + R"(,"exchangePub":)" +
         q(b64(32, 7)) + "}";
}
inline std::string device_revoked(const Peer& p) { return R"({"deviceId":)" + q(p.text()) + "}"; }

}  // namespace payloads

}  // namespace tamblorix::sync::testing
