#pragma once

// Catalogue rows with every required field filled, for tests that need a row and not what is in
// it: the sealed columns hold placeholder bytes that open under no key (sealed_node_row in
// unlocked_drive.hpp makes a node whose key and name are real). Not inserted.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"

namespace tamblorix::core::testing {

inline db::Bytes bytes(std::string_view text) { return db::Bytes(text.begin(), text.end()); }

inline db::NodeRow node_row(const contracts::ids::DriveId& drive,
                            std::optional<contracts::ids::NodeId> parent,
                            contracts::enums::NodeType type, std::int64_t updated_at = 100) {
  return db::NodeRow{.id = contracts::ids::NodeId::generate(),
                     .drive_id = drive,
                     .parent_id = parent,
                     .node_type = type,
                     .name_encrypted = bytes("sealed-name"),
                     .created_at = updated_at,
                     .updated_at = updated_at,
                     .metadata_key_wrapped = bytes("wrapped-node-key")};
}

inline db::VersionRow version_row(const contracts::ids::NodeId& node, std::int64_t number) {
  return db::VersionRow{.id = contracts::ids::VersionId::generate(),
                        .node_id = node,
                        .version_number = number,
                        .size_bytes = 10,
                        .content_hash = db::Bytes(32, 0xab),
                        .content_key_wrapped = bytes("wrapped-content-key"),
                        .created_at = 100};
}

inline db::ObjectRow object_row(
    const contracts::ids::DriveId& drive,
    contracts::enums::ObjectType type = contracts::enums::ObjectType::kChunk) {
  const auto id = contracts::ids::ObjectId::generate();
  return db::ObjectRow{.id = id,
                       .drive_id = drive,
                       .object_type = type,
                       .object_identifier = id.to_simple(),
                       .encrypted_size = 56,
                       .ciphertext_hash = db::Bytes(32, 0xcd),
                       .reference_count = 1,
                       .local_state = contracts::enums::LocalState::kPresent,
                       .created_at = 100,
                       .last_verified_at = 100,
                       .last_accessed_at = 100};
}

}  // namespace tamblorix::core::testing
