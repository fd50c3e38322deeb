#pragma once

// An unlocked drive for the tree's tests, made without a passphrase: fresh random keys, the
// drives row and a root folder named "/" the way drive creation names it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "test_support.hpp"

namespace tamblorix::core::testing {

inline lifecycle::DriveSession random_session(const contracts::ids::DriveId& drive) {
  auto master = crypto::rng::random_secret(32);
  const auto pairs =
      must(crypto::hierarchy::new_domain_keys(master, drive.to_string()), "making domain keys");
  auto keyring =
      must(crypto::hierarchy::DriveKeyring::unlock(std::move(master), drive.to_string(), pairs),
           "opening fresh domain keys");
  return lifecycle::DriveSession(std::move(keyring), drive, 100);
}

// A node row of the session's drive whose key and sealed name are real.
inline db::NodeRow sealed_node_row(const lifecycle::DriveSession& session,
                                   std::optional<contracts::ids::NodeId> parent,
                                   contracts::enums::NodeType type, std::string_view name) {
  auto row = node_row(session.drive_id(), parent, type);
  auto key = must(session.keyring().new_node_key(row.id.to_string()), "making a node key");
  row.metadata_key_wrapped = key.wrapped;
  row.name_encrypted =
      must(nodes::seal_name_with(key.key, session.drive_id(), row.id, name), "sealing a name");
  const auto token = must(nodes::search_token(session.keyring(), name), "hashing a name");
  row.name_search_token = db::Bytes(token.begin(), token.end());
  return row;
}

class TreeTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive();
    session_.emplace(random_session(drive_.id));
    root_ = add(std::nullopt, contracts::enums::NodeType::kFolder, "/");
  }

  const lifecycle::DriveSession& session() const { return *session_; }

  contracts::ids::NodeId add(std::optional<contracts::ids::NodeId> parent,
                             contracts::enums::NodeType type, std::string_view name) {
    const auto row = sealed_node_row(*session_, parent, type, name);
    EXPECT_TRUE(db::insert_node(db(), row));
    return row.id;
  }

  db::NodeRow node(const contracts::ids::NodeId& id) {
    auto row = must(db::get_node(db(), id), "reading a node");
    EXPECT_TRUE(row.has_value());
    return row.value_or(db::NodeRow{});
  }

  std::vector<db::AuditRow> events() {
    return must(db::list_audit_events(db(), drive_.id), "reading the audit log");
  }

  db::DriveRow drive_;
  std::optional<lifecycle::DriveSession> session_;
  contracts::ids::NodeId root_;
};

}  // namespace tamblorix::core::testing
