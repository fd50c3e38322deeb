// Operations on the tree: checks first, then one transaction per change.

#include "tamblorix/core/nodes.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <nlohmann/json.hpp>

#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/store.hpp"

namespace tamblorix::core::nodes {
namespace {

using base::SecretBytes;
using contracts::enums::NodeType;
using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::error::Severity;

// For requests that are well formed but not allowed in the node's present state, as opposed to bad
// input or a damaged drive.
std::unexpected<DriveError> unsupported(std::string detail) {
  return std::unexpected(DriveError(ErrorKind::kUnsupportedFileOperation, std::move(detail)));
}

// The event names the node by id and carries a fixed summary, so no node name reaches the log
// through it.
audit::AuditEvent node_event(audit::AuditEventType type, Severity severity,
                             audit::AuditSummary summary, const NodeId& id) {
  return audit::AuditEvent{
      .event_type = type, .severity = severity, .summary = summary, .node_id = id};
}

// Callers run this inside their transaction, so an event that can't be written fails the change
// along with it.
Result<void> append_event(db::Db& db, const DriveSession& session, const audit::AuditEvent& event) {
  TRY(audit::append(db, session.drive_id(), &session.keyring(), event));
  return {};
}

// The hook is optional. It runs inside the transaction after the change, so it sees the new rows
// and what it writes through db commits with them.
void run_after(const AfterChange& after, db::Db& db, const NodeId& id) {
  if (after) after(db, id);
}

// Releases every object reference of one node and removes its versions: the step of a
// permanent deletion for each node of the subtree.
Result<void> delete_node_contents(db::Db& db, const NodeId& id, DeleteCounts& counts) {
  // Read before anything goes: the references live in the rows about to be deleted.
  const auto refs = TRY(db::object_ids_for_node(db, id));
  // Versions of other nodes may name these as their parent (a copy, a version taken over by
  // sync); the link would block the deletion, and what it pointed to is gone, so it is cleared.
  TRY(db::clear_links_to_versions_of_node(db, id));
  counts.versions += TRY(db::delete_versions_for_node(db, id));
  for (const auto& object : refs) {
    // Called once for each use. If this node holds both references to an object, its count goes 2,
    // 1, 0 and the second pass retires it; with a third held by another node it stops at 1 and the
    // object stays.
    const std::int64_t left = TRY(db::adjust_object_ref(db, object, -1));
    ++counts.references;
    // The tombstone step runs only at zero, and the object is counted only if that step reports
    // true, so objects can be well below references.
    if (left == 0 && TRY(store::tombstone_unreferenced(db, object))) ++counts.objects;
  }
  return {};
}

}  // namespace

// A node of another drive gets the same answer as one that doesn't exist. Trashed and deleted
// nodes pass, so callers that care must test those fields themselves.
Result<db::NodeRow> require_node(db::Db& db, const DriveSession& session, const NodeId& id) {
  auto row = TRY(db::get_node(db, id));
  if (!row || row->drive_id != session.drive_id()) {
    return std::unexpected(DriveError::invalid_input("node:not_found"));
  }
  return std::move(*row);
}

// Folders and shared mounts may hold children. A trashed parent is refused because a live child
// below it would show up in no folder one can reach.
Result<db::NodeRow> require_parent(db::Db& db, const DriveSession& session,
                                   const NodeId& parent_id) {
  auto row = TRY(require_node(db, session, parent_id));
  if (row.node_type != NodeType::kFolder && row.node_type != NodeType::kSharedMount) {
    return unsupported("parent:not_a_folder");
  }
  if (row.trashed_at || row.deleted_at) return unsupported("parent:unavailable");
  return row;
}

// Lists the nearest parent first and leaves out the node itself: for root/a/b, the ancestors of b
// are a, then root.
Result<std::vector<NodeId>> ancestors(db::Db& db, const DriveSession& session, const NodeId& id) {
  const auto node = TRY(require_node(db, session, id));
  std::vector<NodeId> chain;
  std::optional<NodeId> next = node.parent_id;
  for (int steps = 0; next; ++steps) {
    // Two stops for damaged links: an id met twice is a loop, and a chain of kMaxTreeDepth ids
    // with yet another parent is too deep.
    if (steps == db::kMaxTreeDepth || std::ranges::find(chain, *next) != chain.end()) {
      return std::unexpected(DriveError::drive_corrupt("node:ancestor_cycle"));
    }
    chain.push_back(*next);
    const auto row = TRY(db::get_node(db, *next));
    // A parent whose row is missing ends the chain without an error; its id has been added
    // already.
    if (!row) break;
    next = row->parent_id;
  }
  return chain;
}

// Checks, key creation and sealing come before the transaction, which keeps the database locked
// for just the insert.
Result<NodeId> create_folder(db::Db& db, const DriveSession& session, const NodeId& parent_id,
                             std::string_view name, const AfterChange& after) {
  TRY(validate_name(name));
  TRY(require_parent(db, session, parent_id));
  // The id has to exist first, because both the wrapped key and the sealed name are bound to it.
  const NodeId id = NodeId::generate();
  auto key = TRY(map_error(session.keyring().new_node_key(id.to_string()),
                           DriveError::internal("node:key_create")));
  const auto sealed = TRY(seal_name_with(key.key, session.drive_id(), id, name));
  // The plain key is no longer needed once the name is sealed; only its wrapped form goes into the
  // row.
  key.key.clear();
  const auto token = TRY(search_token(session.keyring(), name));
  const std::int64_t now = now_unix();
  const db::NodeRow row{.id = id,
                        .drive_id = session.drive_id(),
                        .parent_id = parent_id,
                        .node_type = NodeType::kFolder,
                        .name_encrypted = sealed,
                        .name_search_token = db::Bytes(token.begin(), token.end()),
                        .created_at = now,
                        .updated_at = now,
                        .metadata_key_wrapped = std::move(key.wrapped)};
  TRY(db::with_transaction(db, [&]() -> Result<void> {
    TRY(db::insert_node(db, row));
    run_after(after, db, id);
    return {};
  }));
  return id;
}

// Only a deleted node is refused, so one in the trash can still be renamed. The node keeps its key
// and its id; the name is sealed again and the token computed anew.
Result<void> rename(db::Db& db, const DriveSession& session, const NodeId& id,
                    std::string_view new_name, const AfterChange& after) {
  TRY(validate_name(new_name));
  const auto row = TRY(require_node(db, session, id));
  if (row.deleted_at) return unsupported("node:deleted");
  db::Bytes sealed;
  {
    // The inner scope ends the key's life as soon as the name is sealed, before the transaction
    // starts.
    const SecretBytes key = TRY(node_key(session, row));
    sealed = TRY(seal_name_with(key, session.drive_id(), id, new_name));
  }
  const auto token = TRY(search_token(session.keyring(), new_name));
  const std::int64_t now = now_unix();
  return db::with_transaction(db, [&]() -> Result<void> {
    TRY(db::update_node_name(db, id, sealed, token, now));
    run_after(after, db, id);
    return {};
  });
}

// Each check guards the tree's shape: the root stays on top, the target can hold children, and no
// node ends up below itself.
Result<void> move_node(db::Db& db, const DriveSession& session, const NodeId& id,
                       const NodeId& new_parent_id, const AfterChange& after) {
  const auto row = TRY(require_node(db, session, id));
  if (row.trashed_at || row.deleted_at) return unsupported("node:unavailable");
  if (!row.parent_id) return unsupported("node:root_immovable");
  // Tested on its own because ancestors doesn't include the node it starts from.
  if (new_parent_id == id) return unsupported("move:cycle");
  TRY(require_parent(db, session, new_parent_id));
  // Walks up from the target: moving a into root/a/b/c yields b, a and root, and finding a there
  // means the target lies inside the node being moved.
  const auto above = TRY(ancestors(db, session, new_parent_id));
  if (std::ranges::find(above, id) != above.end()) return unsupported("move:cycle");
  const std::int64_t now = now_unix();
  return db::with_transaction(db, [&]() -> Result<void> {
    TRY(db::update_node_parent(db, id, new_parent_id, now));
    run_after(after, db, id);
    return {};
  });
}

// The drive is the only thing checked, so a trashed node can be marked as well.
Result<void> set_favourite(db::Db& db, const DriveSession& session, const NodeId& id,
                           bool favourite) {
  TRY(require_node(db, session, id));
  const std::int64_t now = now_unix();
  return db::with_transaction(db, [&] { return db::set_node_favourite(db, id, favourite, now); });
}

// Records the wish only; nothing is fetched or dropped here.
Result<void> set_pinned_offline(db::Db& db, const DriveSession& session, const NodeId& id,
                                bool pinned) {
  TRY(require_node(db, session, id));
  const std::int64_t now = now_unix();
  return db::with_transaction(db, [&] { return db::set_node_pinned_offline(db, id, pinned, now); });
}

// Returns how many nodes moved, the node itself included; descendants already in the trash are not
// counted again.
Result<std::uint64_t> trash(db::Db& db, const DriveSession& session, const NodeId& id,
                            const AfterChange& after) {
  const auto row = TRY(require_node(db, session, id));
  if (row.deleted_at) return unsupported("node:deleted");
  if (row.trashed_at) return unsupported("node:already_trashed");
  // Trashing the root would take the whole drive with it, so it is refused.
  if (!row.parent_id) return unsupported("node:root_undeletable");
  const std::int64_t now = now_unix();
  return db::with_transaction(db, [&]() -> Result<std::uint64_t> {
    const std::uint64_t trashed = TRY(db::trash_subtree(db, id, now));
    TRY(append_event(db, session,
                     node_event(audit::AuditEventType::kFileDeleted, Severity::kInfo,
                                audit::AuditSummary::kItemMovedToTrash, id)));
    run_after(after, db, id);
    return trashed;
  });
}

// Undoes one trashing and not everything below the node: what was put in the trash separately, at
// another time, stays there.
Result<std::uint64_t> restore(db::Db& db, const DriveSession& session, const NodeId& id,
                              const AfterChange& after) {
  const auto row = TRY(require_node(db, session, id));
  if (row.deleted_at) return unsupported("node:deleted");
  if (!row.trashed_at) return unsupported("node:not_trashed");
  if (row.parent_id) {
    const auto parent = TRY(require_node(db, session, *row.parent_id));
    // A node restored under a trashed parent would be live yet out of reach, so the parent has to
    // come back first.
    if (parent.trashed_at || parent.deleted_at) return unsupported("restore:parent_unavailable");
  }
  const std::int64_t now = now_unix();
  return db::with_transaction(db, [&]() -> Result<std::uint64_t> {
    // The node's own trashed_at picks out the nodes that were trashed together with it.
    const std::uint64_t restored = TRY(db::restore_subtree(db, id, *row.trashed_at, now));
    TRY(append_event(db, session,
                     node_event(audit::AuditEventType::kVersionRestored, Severity::kInfo,
                                audit::AuditSummary::kItemRestoredFromTrash, id)));
    run_after(after, db, id);
    return restored;
  });
}

// Works only on a node already in the trash, so deletion takes two steps. Versions go and unused
// objects are retired, while the node rows remain with deleted_at set.
Result<DeleteCounts> permanent_delete(db::Db& db, const DriveSession& session, const NodeId& id,
                                      const AfterChange& after) {
  const auto row = TRY(require_node(db, session, id));
  if (!row.trashed_at) return unsupported("permanent_delete:not_trashed");
  if (row.deleted_at) return unsupported("node:deleted");
  // The node comes first and deeper levels follow. Marking a node deleted keeps its parent_id, so
  // the order of the loop below doesn't affect which nodes are reached.
  const auto ids = TRY(db::subtree_node_ids(db, id));
  const std::int64_t now = now_unix();
  return db::with_transaction(db, [&]() -> Result<DeleteCounts> {
    DeleteCounts counts;
    for (const auto& node : ids) {
      // One transaction spans the whole subtree, so a failure at any node undoes the reference
      // counts and deletions of those before it.
      TRY(delete_node_contents(db, node, counts));
      TRY(db::set_node_deleted(db, node, now));
    }
    counts.nodes = ids.size();
    const nlohmann::ordered_json details = {
        {"nodes", counts.nodes}, {"versions", counts.versions}, {"objects", counts.objects}};
    auto event = node_event(audit::AuditEventType::kPermanentDeletion, Severity::kWarning,
                            audit::AuditSummary::kItemPermanentlyDeleted, id);
    // The event holds a pointer to a local, so details must outlive the append call below.
    event.details = &details;
    TRY(append_event(db, session, event));
    run_after(after, db, id);
    return counts;
  });
}

namespace {

// The entry of one row whose current version's size is known (or known to be absent).
Result<NodeEntry> entry_of(const DriveSession& session, const db::NodeRow& row,
                           std::optional<std::int64_t> size) {
  // Into a local first: a TRY inside a braced initializer leaks under g++ 12.
  std::string name = TRY(node_name(session, row));
  // The fields besides name and size are copied from the row; only the name needs the key.
  return NodeEntry{.id = row.id,
                   .parent_id = row.parent_id,
                   .node_type = row.node_type,
                   .name = std::move(name),
                   .created_at = row.created_at,
                   .updated_at = row.updated_at,
                   .trashed_at = row.trashed_at,
                   .favourite = row.favourite,
                   .pinned_offline = row.pinned_offline,
                   .sync_state = row.sync_state,
                   .current_version_id = row.current_version_id,
                   .size_bytes = size,
                   .revision = row.revision};
}

// One name that won't open doesn't fail the listing: its id goes into undecryptable so the caller
// can still show that something is there. The log line has the id and the error code only.
void add(Listing& listing, const NodeId& id, Result<NodeEntry> entry) {
  if (entry) {
    listing.entries.push_back(std::move(*entry));
    return;
  }
  spdlog::warn("node name could not be opened node={} code={}", id.to_string(),
               entry.error().code());
  listing.undecryptable.push_back(id);
}

// The entries of one folder's children as they are read: one buffer holds each node key in
// turn, and the drive's text is made once rather than once per child.
class ChildOpener {
 public:
  // Keeps references to the session and the folder id, so the opener must not outlive either.
  ChildOpener(const DriveSession& session, const NodeId& folder_id)
      : session_(session), folder_id_(folder_id), drive_(session.drive_id().to_string()) {}

  // Each call overwrites key_, so one opener can't serve two threads at once.
  Result<NodeEntry> entry(const db::ChildView& child) {
    const std::string id = child.id.to_string();
    TRY(map_error(session_.keyring().unwrap_node_key_into(id, child.metadata_key_wrapped, key_),
                  [&](const auto&) { return DriveError::drive_corrupt("node:key_unwrap:" + id); }));
    // Takes the ids as text, which must equal what to_string gave when the name was sealed.
    std::string name = TRY(open_name_with(key_, drive_, id, child.name_encrypted));
    // trashed_at stays unset because the listing query returns no trashed children.
    return NodeEntry{.id = child.id,
                     .parent_id = folder_id_,
                     .node_type = child.node_type,
                     .name = std::move(name),
                     .created_at = child.created_at,
                     .updated_at = child.updated_at,
                     .favourite = child.favourite,
                     .pinned_offline = child.pinned_offline,
                     .sync_state = child.sync_state,
                     .current_version_id = child.current_version_id,
                     .size_bytes = child.current_size,
                     .revision = child.revision};
  }

 private:
  const DriveSession& session_;
  const NodeId& folder_id_;
  const std::string drive_;
  SecretBytes key_;
};

}  // namespace

Result<Listing> list_children(db::Db& db, const DriveSession& session, const NodeId& folder_id) {
  // The folder and its rows read in one transaction: one snapshot of them all, and SQLite's
  // locks taken once. Each child is opened as its row is read, so no copy of the rows is kept.
  std::optional<db::Transaction> snapshot;
  // SQLite has no nested BEGIN, so inside a caller's transaction the listing joins that one and
  // leaves its commit to the caller.
  if (!db.in_transaction()) snapshot.emplace(TRY(db::Transaction::begin(db)));
  // The type and trash state are not tested: a node that can't hold children simply gives an empty
  // listing.
  TRY(require_node(db, session, folder_id));
  Listing listing;
  ChildOpener opener(session, folder_id);
  TRY(db::for_each_child_sized(db, session.drive_id(), folder_id,
                               [&](const db::ChildView& child) -> Result<void> {
                                 // Success is returned even when the name failed to open, so
                                 // reading goes on with the next child. An error in reading the
                                 // row itself still ends the listing.
                                 add(listing, child.id, opener.entry(child));
                                 return {};
                               }));
  if (snapshot) TRY(snapshot->commit());
  return listing;
}

// For rows that come from other queries, such as the trash. Entries keep the order of the rows,
// and each row with a current version costs one more lookup for its size.
Listing entry_from_row(db::Db& db, const DriveSession& session, std::span<const db::NodeRow> rows) {
  Listing listing;
  listing.entries.reserve(rows.size());
  for (const auto& row : rows) {
    // The lambda gives TRY somewhere to return to, so a failed lookup costs its own row and not
    // the whole listing.
    auto entry = [&]() -> Result<NodeEntry> {
      std::optional<std::int64_t> size;
      if (row.current_version_id) {
        const auto version = TRY(db::get_file_version(db, *row.current_version_id));
        // A missing version row leaves the size empty, just as the left join does in the folder
        // listing.
        if (version) size = version->size_bytes;
      }
      return entry_of(session, row, size);
    }();
    add(listing, row.id, std::move(entry));
  }
  return listing;
}

}  // namespace tamblorix::core::nodes
