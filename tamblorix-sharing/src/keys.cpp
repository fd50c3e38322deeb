/*
 * Re-wraps the keys of one node, or of a folder and the nodes under it, with a single share key
 * and gathers the results in a ShareBundle. grant_bundle draws the share key and passes it to
 * grant_bundle_with_key, which checks the root, picks the nodes by the root's type and adds a name
 * entry for each, plus a content entry for files with a live version. Both kinds of entry unwrap
 * the stored key through the session's keyring and end in wrap_under_share_key, which refuses
 * privileged keys and binds the result to its place through the AAD. The bundle is built in a
 * local, so a failure part-way returns an error and no partial bundle.
 */
#include "tamblorix/sharing/keys.hpp"

#include <vector>

#include "db_result.hpp"
#include "tamblorix/crypto/envelope.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "tamblorix/sharing/labels.hpp"

namespace tamblorix::sharing::keys {
namespace {

using bundle::SharedNodeKey;
using bundle::SharedVersionKey;
using contracts::enums::NodeType;
using core::db::NodeRow;
using error::ShareError;

// An enumerator added to KeyBinding needs its own case here: whatever the switch does not return
// for ends up with the kShareChildVersion label.
std::string_view label_of(KeyBinding binding) {
  switch (binding) {
    case KeyBinding::kShareContent:
      return labels::kShareContent;
    case KeyBinding::kShareChild:
      return labels::kShareChild;
    case KeyBinding::kShareChildVersion:
      break;
  }
  return labels::kShareChildVersion;
}

bool is_file_like(NodeType type) {
  return type == NodeType::kFile || type == NodeType::kConflictCopy;
}

// Wraps before filling the entry, so a failure leaves out.nodes unchanged. The name is passed on
// as stored, still encrypted.
Result<void> add_node_entry(const DriveSession& session, const SecretBytes& share_key,
                            const ShareId& share, const NodeRow& node, ShareBundle& out) {
  SharedNodeKey entry;
  entry.wrapped_metadata_key = TRY(rewrap_node_metadata_for_share(session, share_key, share, node));
  entry.node_id = node.id;
  entry.parent_id = node.parent_id;
  entry.node_type = node.node_type;
  entry.name_sealed = node.name_encrypted;
  out.nodes.push_back(std::move(entry));
  return {};
}

// Adds nothing for a file without a live current version: sharing it still shares its name.
Result<void> add_version_entry(const DriveSession& session, core::db::Db& db,
                               const SecretBytes& share_key, const ShareId& share,
                               const NodeRow& node, KeyBinding binding, ShareBundle& out) {
  if (!node.current_version_id) return {};
  auto version = TRY(from_core(core::db::get_file_version(db, *node.current_version_id)));
  // The node names this version, so a missing row means damaged data; a version marked deleted is
  // an ordinary state and is only skipped.
  if (!version) return std::unexpected(ShareError::corrupt("file_version"));
  if (version->deleted_at) return {};
  SharedVersionKey entry;
  entry.wrapped_content_key =
      TRY(rewrap_version_for_share(session, share_key, share, binding, *version));
  // Taken from the version row because rewrap_version_for_share puts that same id into the AAD;
  // the entry must name the node its key is bound to.
  entry.node_id = version->node_id;
  entry.version_id = version->id;
  entry.manifest_object_id = version->manifest_object_id;
  // A cast alone would turn a negative size into a huge unsigned one, -1 into
  // 18446744073709551615, so negatives become 0.
  entry.file_size = version->size_bytes < 0 ? 0 : static_cast<std::uint64_t>(version->size_bytes);
  entry.binding = binding;
  out.versions.push_back(std::move(entry));
  return {};
}

// The ids a shared folder walks, the folder first.
Result<std::vector<NodeId>> folder_walk(const DriveSession& session, core::db::Db& db,
                                        const NodeId& root, bool whole_subtree) {
  if (whole_subtree) return from_core(core::db::subtree_node_ids(db, root));
  // Without the whole subtree only direct children follow the folder: a subfolder is listed, its
  // contents are not.
  std::vector<NodeId> ids{root};
  for (const NodeRow& child :
       TRY(from_core(core::db::list_child_nodes(db, session.drive_id(), root)))) {
    ids.push_back(child.id);
  }
  return ids;
}

}  // namespace

// Unwrapping needs the same label and the same fields in the same order. kShareChild covers only
// share and node and ignores `version`; the other bindings add a version field, which is present
// but empty when no version is given.
crypto::aad::Aad aad(KeyBinding binding, const ShareId& share, const NodeId& node,
                     const std::optional<VersionId>& version) {
  auto out = crypto::aad::Aad(label_of(binding))
                 .field("share", share.to_string())
                 .field("node", node.to_string());
  if (binding == KeyBinding::kShareChild) return out;
  return std::move(out).field("version", version ? version->to_string() : std::string());
}

// Compares the key with the master key and with the key of each listed domain. A domain key that
// cannot be fetched is an error rather than a skipped comparison, because skipping it would let
// that very key through.
Result<void> refuse_privileged_key(const DriveSession& session, const SecretBytes& key) {
  const auto& keyring = session.keyring();
  if (key == keyring.master_key()) return std::unexpected(ShareError::privileged_key_refused());
  for (std::string_view name : crypto::hierarchy::kDomains) {
    auto domain = keyring.domain(name);
    if (!domain) return std::unexpected(ShareError::corrupt("domain_key"));
    if (key == domain->get()) return std::unexpected(ShareError::privileged_key_refused());
  }
  return {};
}

// Both keys are checked before anything is wrapped: a privileged `key` would be handed to the
// recipient, and a privileged `share_key` would be the one the recipient has to hold to open the
// entry.
Result<Bytes> wrap_under_share_key(const DriveSession& session, const SecretBytes& share_key,
                                   KeyBinding binding, const ShareId& share, const NodeId& node,
                                   const std::optional<VersionId>& version,
                                   const SecretBytes& key) {
  TRY(refuse_privileged_key(session, key));
  TRY(refuse_privileged_key(session, share_key));
  return map_error(crypto::envelope::wrap_subkey(share_key.span(), key.span(),
                                                 aad(binding, share, node, version)),
                   ShareError::crypto());
}

// The metadata key belongs to the node and not to one of its versions, hence kShareChild and no
// version in the AAD. A stored key that does not unwrap is reported as corrupt.
Result<Bytes> rewrap_node_metadata_for_share(const DriveSession& session,
                                             const SecretBytes& share_key, const ShareId& share,
                                             const core::db::NodeRow& node) {
  auto key = session.keyring().unwrap_node_key(node.id.to_string(), node.metadata_key_wrapped);
  if (!key) return std::unexpected(ShareError::corrupt("node_metadata_key"));
  // The unwrapped key is wiped when `key` goes out of scope, right after wrapping.
  return wrap_under_share_key(session, share_key, KeyBinding::kShareChild, share, node.id,
                              std::nullopt, *key);
}

// The caller picks the binding: kShareContent for a file shared by itself, kShareChildVersion for
// a file reached through a folder. The version id goes into the AAD, so the wrapped key does not
// open as that of another version.
Result<Bytes> rewrap_version_for_share(const DriveSession& session, const SecretBytes& share_key,
                                       const ShareId& share, KeyBinding binding,
                                       const core::db::VersionRow& version) {
  auto key = session.keyring().unwrap_content_key(
      version.node_id.to_string(), version.id.to_string(), version.content_key_wrapped);
  if (!key) return std::unexpected(ShareError::corrupt("content_key"));
  return wrap_under_share_key(session, share_key, binding, share, version.node_id, version.id,
                              *key);
}

// The share key is checked here as well as at each wrap, so a privileged one is refused before the
// database is read.
Result<ShareBundle> grant_bundle_with_key(const DriveSession& session, core::db::Db& db,
                                          const ShareId& share, const SecretBytes& share_key,
                                          const NodeId& node, bool whole_subtree) {
  TRY(refuse_privileged_key(session, share_key));
  const auto root = TRY(from_core(core::db::get_node(db, node)));
  // A node of another drive gets the same error as a missing or deleted one, so the caller cannot
  // tell these cases apart.
  if (!root || root->drive_id != session.drive_id() || root->deleted_at) {
    return std::unexpected(ShareError::corrupt("node"));
  }
  ShareBundle out;
  out.drive_id = session.drive_id();
  out.share_id = share;
  out.root_node_id = root->id;
  out.root_node_type = root->node_type;

  switch (root->node_type) {
    case NodeType::kFile:
    case NodeType::kConflictCopy:
      TRY(add_node_entry(session, share_key, share, *root, out));
      TRY(add_version_entry(session, db, share_key, share, *root, KeyBinding::kShareContent, out));
      return out;
    // A placeholder cannot be the root of a share. Inside a shared folder it is accepted, but gets
    // a name entry only, since is_file_like is false for it.
    case NodeType::kSymlinkPlaceholder:
      return std::unexpected(ShareError::internal("unsupported_node_type"));
    case NodeType::kFolder:
    case NodeType::kSharedMount:
      break;
  }
  // For a folder holding one file with a live version and one subfolder, none of them trashed or
  // deleted, this gives three node entries and one version entry.
  for (const NodeId& id : TRY(folder_walk(session, db, root->id, whole_subtree))) {
    // The walk yields ids only, so each row is read here, and its state is judged as of this read.
    const auto row = TRY(from_core(core::db::get_node(db, id)));
    // Rows that vanished since the walk, and nodes in the trash or deleted, are not shared.
    if (!row || row->trashed_at || row->deleted_at) continue;
    TRY(add_node_entry(session, share_key, share, *row, out));
    if (is_file_like(row->node_type)) {
      TRY(add_version_entry(session, db, share_key, share, *row, KeyBinding::kShareChildVersion,
                            out));
    }
  }
  return out;
}

Result<GrantedBundle> grant_bundle(const DriveSession& session, core::db::Db& db,
                                   const ShareId& share, const NodeId& node, bool whole_subtree) {
  // Drawn straight into wiping memory: on any failure below it is wiped as it is released.
  SecretBytes share_key = crypto::rng::random_secret(kShareKeyBytes);
  // The share key is lent by reference here and moved into the result only once the bundle exists.
  auto made = TRY(grant_bundle_with_key(session, db, share, share_key, node, whole_subtree));
  return GrantedBundle{std::move(share_key), std::move(made)};
}

}  // namespace tamblorix::sharing::keys
