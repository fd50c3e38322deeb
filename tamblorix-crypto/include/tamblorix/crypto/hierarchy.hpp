#pragma once

// The drive key hierarchy. The master key (only ever stored inside key envelopes) wraps eight
// domain keys, one per area of the system; the node-metadata domain key wraps one key per node,
// the file-content domain key one content key per file version. Every wrapped form is a sealed
// byte form (nonce, ciphertext, tag: 72 bytes for a 32-byte key) whose associated data names the
// drive and the place of the key, so a wrapped key copied to another row does not open.

#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::crypto::hierarchy {

// The domains, in this order; the texts are domain_keys.domain and the "domain" field of the
// associated data of a wrapped domain key.
inline constexpr std::string_view kNodeMetadata = "node-metadata";      // node keys; drive name
inline constexpr std::string_view kFileContent = "file-content";        // content keys
inline constexpr std::string_view kSearchIndex = "search-index";        // name search tokens
inline constexpr std::string_view kSyncJournal = "sync-journal";        // journal payloads
inline constexpr std::string_view kAudit = "audit";                     // audit details
inline constexpr std::string_view kSharing = "sharing";                 // share data
inline constexpr std::string_view kProviderConfig = "provider-config";  // provider settings
inline constexpr std::string_view kBackup = "backup";                   // the backup area
inline constexpr std::array<std::string_view, 8> kDomains = {
    kNodeMetadata, kFileContent, kSearchIndex,    kSyncJournal,
    kAudit,        kSharing,     kProviderConfig, kBackup};

// One domain_keys row: the domain's name and its key wrapped under the master key.
struct WrappedDomainKey {
  std::string domain;
  Bytes wrapped;
};

// A fresh random 32-byte key and its wrapped form, ready to store.
struct NewKey {
  base::SecretBytes key;
  Bytes wrapped;
};

// The eight domain keys of a new drive, each 32 random bytes wrapped under the master key, in
// domain order. Each plaintext key is wiped as soon as it is wrapped; the drive is then opened
// with DriveKeyring::unlock like any other. Fails with InvalidKeyLength unless the master key is
// 32 bytes.
[[nodiscard]] error::Result<std::vector<WrappedDomainKey>> new_domain_keys(
    const base::SecretBytes& master_key, std::string_view drive_id);

// The unlocked keys of one drive. Owns every key it holds; moving it moves them, destroying it
// wipes them all. Made only by unlock. Read-only once made, so const use from several threads
// is safe; the drive core hands it around inside its session, one thread at a time.
class DriveKeyring {
 public:
  // Opens every stored pair, in the given order, under the master key. The first pair that does
  // not open ends the unlock: MalformedEncoding for a blob under 40 bytes, DecryptionFailed for
  // a wrong master key or a row from another drive or domain. A name given twice keeps the
  // later key; names outside the list are kept and never used. Then the eight domains are
  // required in list order: the first missing one fails with KeyDerivationFailed
  // "domain key missing: <name>". On failure every key opened so far, and the master key, is
  // wiped.
  [[nodiscard]] static error::Result<DriveKeyring> unlock(base::SecretBytes master_key,
                                                          std::string drive_id,
                                                          std::span<const WrappedDomainKey> stored);

  DriveKeyring(DriveKeyring&&) noexcept = default;
  DriveKeyring& operator=(DriveKeyring&&) noexcept = default;
  DriveKeyring(const DriveKeyring&) = delete;
  DriveKeyring& operator=(const DriveKeyring&) = delete;
  ~DriveKeyring() = default;

  // The hyphenated drive id: the "drive" field of every associated data built here.
  [[nodiscard]] const std::string& drive_id() const { return drive_id_; }
  [[nodiscard]] const base::SecretBytes& master_key() const { return master_key_; }

  // The key of a domain, by exact name; any other name fails with UnsupportedAlgorithm
  // "unknown domain: <name>". The reference lives as long as the keyring.
  [[nodiscard]] error::Result<std::reference_wrapper<const base::SecretBytes>> domain(
      std::string_view name) const;

  // Node keys, wrapped under the node-metadata key and bound to the drive and the node id.
  [[nodiscard]] error::Result<NewKey> new_node_key(std::string_view node_id) const;
  [[nodiscard]] error::Result<Bytes> wrap_node_key(std::string_view node_id,
                                                   const base::SecretBytes& node_key) const;
  // DecryptionFailed for a key wrapped for another node (or drive), or altered.
  [[nodiscard]] error::Result<base::SecretBytes> unwrap_node_key(std::string_view node_id,
                                                                   ByteView wrapped) const;
  // The same into `out`, resized to the key's length: for a caller that unwraps the keys of
  // many nodes one after another through one buffer. On a failure `out` holds zeros.
  [[nodiscard]] error::Result<void> unwrap_node_key_into(std::string_view node_id, ByteView wrapped,
                                                         base::SecretBytes& out) const;

  // Content keys, wrapped under the file-content key and bound to drive, node and version.
  [[nodiscard]] error::Result<NewKey> new_content_key(std::string_view node_id,
                                                      std::string_view version_id) const;
  [[nodiscard]] error::Result<Bytes> wrap_content_key(std::string_view node_id,
                                                      std::string_view version_id,
                                                      const base::SecretBytes& content_key) const;
  // DecryptionFailed for a key wrapped for another version, node or drive, or altered.
  [[nodiscard]] error::Result<base::SecretBytes> unwrap_content_key(std::string_view node_id,
                                                                      std::string_view version_id,
                                                                      ByteView wrapped) const;

 private:
  DriveKeyring(std::string drive_id, base::SecretBytes master_key,
               std::map<std::string, base::SecretBytes, std::less<>> domains)
      : drive_id_(std::move(drive_id)),
        master_key_(std::move(master_key)),
        domains_(std::move(domains)) {}

  std::string drive_id_;
  base::SecretBytes master_key_;
  std::map<std::string, base::SecretBytes, std::less<>> domains_;
};

}  // namespace tamblorix::crypto::hierarchy
