#pragma once

// An unlocked drive for the tree's tests, made without a passphrase: fresh random keys, the
// drives row and a root folder named "/" the way drive creation names it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "test_support.hpp"

namespace tamblorix::core::testing {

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
