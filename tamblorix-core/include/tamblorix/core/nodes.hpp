#pragma once

// The drive's tree of files and folders while the drive is unlocked. The catalogue never holds a
// plaintext name: each name is sealed under its node's own key (bound to the drive and the
// node), and a keyed search token stands in for it where names must be compared.
//
// Every operation takes the drive's Db and the unlocked session; the session's drive is the
// drive worked on and its keyring supplies every key. All checks run before the one transaction
// of a change; a failure inside it rolls everything back, audit event included. Node keys and
// name plaintexts are wiped when each operation ends.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/hierarchy.hpp"

namespace tamblorix::core::nodes {

using contracts::error::Result;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using lifecycle::DriveSession;

inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kSearchTokenBytes = 32;
using SearchToken = std::array<std::uint8_t, kSearchTokenBytes>;

// One listed node, its name opened.
struct NodeEntry {
  NodeId id{};
  std::optional<NodeId> parent_id{};
  contracts::enums::NodeType node_type = contracts::enums::NodeType::kFolder;
  std::string name{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> trashed_at{};
  bool favourite = false;
  bool pinned_offline = false;
  contracts::enums::SyncState sync_state = contracts::enums::SyncState::kLocalOnly;
  std::optional<contracts::ids::VersionId> current_version_id{};
  std::optional<std::int64_t> size_bytes{};  // of the current version, when there is one
  std::int64_t revision = 0;

  friend bool operator==(const NodeEntry&, const NodeEntry&) = default;
};

// A listing: the rows whose names opened, in order, and the ids of those that did not.
struct Listing {
  std::vector<NodeEntry> entries;
  std::vector<NodeId> undecryptable;
};

struct DeleteCounts {
  std::uint64_t nodes = 0;       // marked deleted
  std::uint64_t versions = 0;    // version rows removed
  std::uint64_t references = 0;  // object references released
  std::uint64_t objects = 0;     // objects tombstoned because none was left

  friend bool operator==(const DeleteCounts&, const DeleteCounts&) = default;
};

// --- Names ---

// A name is 1 to 255 bytes of well-formed UTF-8; not "." or ".."; without "/", "\" or any
// control character (below U+0020, U+007F to U+009F); and without white space (the Unicode
// White_Space property) at either end. Names are never trimmed: the name sealed and hashed is
// the name given. Anything else is "invalid_input" with the first broken rule, in this order:
// "name:empty", "name:too_long", "name:reserved" (. and ..), "name:not_utf8", "name:separator"
// (/ or \), "name:control_character", "name:outer_white_space".
[[nodiscard]] Result<void> validate_name(std::string_view name);

// The keyed BLAKE3 hash, under the drive's "search-index" key, of the name after the full
// Unicode lowercase mapping (multi-character mappings and the final-sigma rule included, no
// locale tailoring, nothing else applied), so names equal up to case give equal tokens within
// one drive. The mapping comes from the Unicode version that ICU was built with; devices must
// agree on it, and a test pins it.
[[nodiscard]] Result<SearchToken> search_token(const crypto::hierarchy::DriveKeyring& keyring,
                                               std::string_view name);

// The associated data of a sealed name: bound to the drive and the node (the second form takes
// their hyphenated texts, for a caller that has them already).
[[nodiscard]] crypto::aad::Aad name_aad(const DriveId& drive_id, const NodeId& node_id);
[[nodiscard]] crypto::aad::Aad name_aad(std::string_view drive_id, std::string_view node_id);

// The name sealed under the node key with a fresh nonce, in its byte form (40 bytes plus the
// name). A seal failure is "internal" with "node:name_seal".
[[nodiscard]] Result<db::Bytes> seal_name_with(const base::SecretBytes& node_key,
                                               const DriveId& drive_id, const NodeId& node_id,
                                               std::string_view name);

// The reverse: "drive_corrupt" with "node:name_open:<node id>" when it does not open, or
// "node:name_utf8:<node id>" when the plaintext is not UTF-8.
[[nodiscard]] Result<std::string> open_name_with(const base::SecretBytes& node_key,
                                                 const DriveId& drive_id, const NodeId& node_id,
                                                 std::span<const std::uint8_t> sealed);
[[nodiscard]] Result<std::string> open_name_with(const base::SecretBytes& node_key,
                                                 std::string_view drive_id,
                                                 std::string_view node_id,
                                                 std::span<const std::uint8_t> sealed);

// The row's node key, unwrapped; "drive_corrupt" with "node:key_unwrap:<node id>".
[[nodiscard]] Result<base::SecretBytes> node_key(const DriveSession& session,
                                                 const db::NodeRow& row);

// The row's name, opened under its node key.
[[nodiscard]] Result<std::string> node_name(const DriveSession& session, const db::NodeRow& row);

// --- Lookups and checks ---

// The node's row; a missing row, or one of another drive, is "invalid_input"/"node:not_found".
[[nodiscard]] Result<db::NodeRow> require_node(db::Db& db, const DriveSession& session,
                                               const NodeId& id);

// A node that can take children now: a folder or shared mount, neither trashed nor deleted.
// Otherwise "unsupported_file_operation" with "parent:not_a_folder" or "parent:unavailable".
[[nodiscard]] Result<db::NodeRow> require_parent(db::Db& db, const DriveSession& session,
                                                 const NodeId& parent_id);

// The node's ancestors, nearest parent first, the root last (empty for the root). A missing
// ancestor ends the walk (its id stays last). A repeated id or more than 4096 levels is
// "drive_corrupt" with "node:ancestor_cycle".
[[nodiscard]] Result<std::vector<NodeId>> ancestors(db::Db& db, const DriveSession& session,
                                                    const NodeId& id);

// --- Changes ---

// Runs inside the transaction of a change, after its writes and before its commit, with the
// node the call names (the new folder of create_folder). What it writes commits or rolls back
// with the change. It cannot fail the change: whatever it records must be undone by itself when
// it fails. The changes below take one as their last argument; an empty one is skipped.
using AfterChange = std::function<void(db::Db&, const NodeId&)>;

// A new, empty, live folder under `parent_id`; returns its id.
[[nodiscard]] Result<NodeId> create_folder(db::Db& db, const DriveSession& session,
                                           const NodeId& parent_id, std::string_view name,
                                           const AfterChange& after = {});

// Live and trashed nodes can be renamed; deleted ones cannot ("node:deleted").
[[nodiscard]] Result<void> rename(db::Db& db, const DriveSession& session, const NodeId& id,
                                  std::string_view new_name, const AfterChange& after = {});

// Moves a live node that is not the root under another parent, never into its own subtree
// ("move:cycle").
[[nodiscard]] Result<void> move_node(db::Db& db, const DriveSession& session, const NodeId& id,
                                     const NodeId& new_parent_id, const AfterChange& after = {});

// Marks accepted in every state; the revision is not changed.
[[nodiscard]] Result<void> set_favourite(db::Db& db, const DriveSession& session, const NodeId& id,
                                         bool favourite);
[[nodiscard]] Result<void> set_pinned_offline(db::Db& db, const DriveSession& session,
                                              const NodeId& id, bool pinned);

// Moves the node and its live descendants to the trash at one time and appends "file_deleted";
// returns how many nodes it trashed. Descendants trashed earlier keep their own time.
[[nodiscard]] Result<std::uint64_t> trash(db::Db& db, const DriveSession& session, const NodeId& id,
                                          const AfterChange& after = {});

// Takes the node and the descendants trashed with it out of the trash, back under its old
// parent (which must be live), and appends "version_restored"; returns how many.
[[nodiscard]] Result<std::uint64_t> restore(db::Db& db, const DriveSession& session,
                                            const NodeId& id, const AfterChange& after = {});

// Marks a trashed node and its whole subtree deleted, removes their versions, releases every
// object reference they held and tombstones the objects left without one, and appends one
// "permanent_deletion" event with the counts. No object file is removed here. Links from other
// versions to the removed ones (parent_version_id) are cleared, so they cannot block it.
[[nodiscard]] Result<DeleteCounts> permanent_delete(db::Db& db, const DriveSession& session,
                                                    const NodeId& id,
                                                    const AfterChange& after = {});

// --- Listings ---

// The live children of the folder, names opened.
[[nodiscard]] Result<Listing> list_children(db::Db& db, const DriveSession& session,
                                            const NodeId& folder_id);

// Entries of the rows in their order; a row whose name does not open, or whose current version
// cannot be read, is logged as a warning and listed as undecryptable instead of failing all.
[[nodiscard]] Listing entry_from_row(db::Db& db, const DriveSession& session,
                                     std::span<const db::NodeRow> rows);

}  // namespace tamblorix::core::nodes
