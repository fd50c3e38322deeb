#pragma once

// The share key and the bundle of keys it unlocks. A share hands its recipient the keys of one
// file or folder subtree and no other key of the drive: every node's metadata key and every
// shared file's current content key, each opened with the drive's keys and wrapped again under
// a fresh random share key, bound to the share, the node and (for content keys) the version.
//
// These functions read the catalogue through the drive core and write nothing. They run on the
// caller's thread against the catalogue it holds, and keep no state between calls.

#include <optional>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/sharing/bundle.hpp"
#include "tamblorix/sharing/error.hpp"

namespace tamblorix::sharing::keys {

using base::Bytes;
using base::SecretBytes;
using bundle::KeyBinding;
using bundle::ShareBundle;
using contracts::ids::NodeId;
using contracts::ids::ShareId;
using contracts::ids::VersionId;
using core::lifecycle::DriveSession;
using error::Result;

inline constexpr std::size_t kShareKeyBytes = 32;

// A share key and the bundle made for it. The key is wiped when released.
struct GrantedBundle {
  SecretBytes share_key;
  ShareBundle bundle;
};

// A fresh random share key and the bundle of `node` under it. `whole_subtree` walks a folder
// (or shared mount) to every depth; without it only the folder's live direct children come with
// it. On failure the share key made here is wiped and no partial bundle is returned.
[[nodiscard]] Result<GrantedBundle> grant_bundle(const DriveSession& session, core::db::Db& db,
                                                 const ShareId& share, const NodeId& node,
                                                 bool whole_subtree);

// The bundle for a given share key. Refuses a privileged share key before reading anything.
// The root must be a node of the session's drive that is not deleted (Corrupt "node"; a trashed
// root is accepted) and not a symlink placeholder (Internal "unsupported_node_type"). In a
// folder, trashed or deleted nodes are left out (a trashed folder root's own entry too), as are
// current versions that are deleted; a missing version row is Corrupt "file_version".
[[nodiscard]] Result<ShareBundle> grant_bundle_with_key(const DriveSession& session,
                                                        core::db::Db& db, const ShareId& share,
                                                        const SecretBytes& share_key,
                                                        const NodeId& node, bool whole_subtree);

// The node's metadata key (Corrupt "node_metadata_key" when it does not open) wrapped under the
// share key, bound as share child.
[[nodiscard]] Result<Bytes> rewrap_node_metadata_for_share(const DriveSession& session,
                                                           const SecretBytes& share_key,
                                                           const ShareId& share,
                                                           const core::db::NodeRow& node);

// The version's content key (Corrupt "content_key" when it does not open) wrapped under the
// share key with `binding` and the version's id.
[[nodiscard]] Result<Bytes> rewrap_version_for_share(const DriveSession& session,
                                                     const SecretBytes& share_key,
                                                     const ShareId& share, KeyBinding binding,
                                                     const core::db::VersionRow& version);

// 24-byte nonce, ciphertext and tag of `key` under the share key: 72 bytes for a 32-byte key.
// Refuses a privileged key to wrap, then a privileged share key; sealing fails with Crypto.
[[nodiscard]] Result<Bytes> wrap_under_share_key(const DriveSession& session,
                                                 const SecretBytes& share_key, KeyBinding binding,
                                                 const ShareId& share, const NodeId& node,
                                                 const std::optional<VersionId>& version,
                                                 const SecretBytes& key);

// PrivilegedKeyRefused when `key` equals (in constant time) the master key or a domain key,
// compared in this order: master, node-metadata, file-content, search-index, sync-journal,
// audit, sharing, provider-config, backup. A domain the keyring cannot give: Corrupt
// "domain_key". A key handed to another party must pass this.
[[nodiscard]] Result<void> refuse_privileged_key(const DriveSession& session,
                                                 const SecretBytes& key);

// The associated data of a wrapped key: the binding's label, share, node, and for the two
// content bindings version (the empty text when none is given). Share child has no version.
[[nodiscard]] crypto::aad::Aad aad(KeyBinding binding, const ShareId& share, const NodeId& node,
                                   const std::optional<VersionId>& version);

}  // namespace tamblorix::sharing::keys
