/*
 * Gives a test its own unlocked drive and builds signed journal entries for it. GoogleTest
 * constructs a new fixture object for each test, so rows written through the database in one test
 * do not reach the next. Entries take the drive's id and journal key from the session, but their
 * signature from a key pair generated here.
 */
#pragma once

// A drive made by the lifecycle (quick key-derivation costs) in a temporary folder, with the
// helpers the catalogue tests of the sync component share.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/sign.hpp"
#include "tamblorix/sync/journal.hpp"

namespace tamblorix::sync::testing {

class DriveTest : public ::testing::Test {
 public:
  core::db::Db& db() { return drive_.db(); }
  const core::lifecycle::DriveSession& session() const { return drive_.session(); }
  const contracts::ids::DriveId& drive_id() const { return drive_.id(); }
  std::string drive_text() const { return drive_.id().to_string(); }

  // The single integer a query returns.
  std::int64_t count(std::string_view sql) {
    return must(db().query_one(sql, core::db::column<std::int64_t>(0)), "count");
  }
  // ASSERT_TRUE needs a void function and returns only from this helper, so after a failed
  // statement the calling test runs on.
  void exec(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql).has_value()) << sql; }

  // Copies the bytes out, because the key handle is a local that ends with this call.
  base::Bytes journal_key() const {
    const auto key = must(session().keyring().domain(crypto::hierarchy::kSyncJournal), "key");
    return base::Bytes(key.get().span().begin(), key.get().span().end());
  }

  // An entry of this drive written by `device`, sealed under the drive's journal key.
  journal::SignedEntry entry(std::string_view device, std::uint64_t seq,
                             const journal::Hash& parent = {},
                             std::string_view object_id = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d",
                             journal::OperationType op = journal::OperationType::kNodeTrashed) {
    const std::string drive = drive_text();
    // The caller keeps the chain: after entry(d, 1), the next is entry(d, 2, first.entry_hash).
    // Only kDeviceAdded selects kDevice; any other operation is filed under kNode.
    const journal::EntryFields fields{.drive_id = drive,
                                      .device_id = device,
                                      .seq = seq,
                                      .operation = op,
                                      .object_type = op == journal::OperationType::kDeviceAdded
                                                         ? journal::JournalObjectType::kDevice
                                                         : journal::JournalObjectType::kNode,
                                      .object_id = object_id,
                                      .created_at = 1'700'000'000,
                                      .parent_hash = parent};
    // The same signer_ signs whatever device is named, so entries of two devices verify under one
    // public key.
    return must(journal::build_entry(signer_, journal_key(), fields, base::as_bytes("{}")),
                "entry");
  }

  core::testing::UnlockedDrive drive_;
  crypto::sign::Ed25519KeyPair signer_ = crypto::sign::Ed25519KeyPair::generate();
};

}  // namespace tamblorix::sync::testing
