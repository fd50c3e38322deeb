/*
 * Manages a drive's tree of keys: the master key wraps a random key per domain, and domain keys
 * wrap node and content keys. new_domain_keys makes the rows to store, and unlock opens such rows
 * into a DriveKeyring. The keyring's methods then create, wrap and unwrap the lower keys with the
 * domain keys alone. Each wrap is bound to the drive and to the key's place in it, so unwrapping
 * must name the same ids.
 */
#include "tamblorix/crypto/hierarchy.hpp"

#include "key_aad.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/envelope.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::crypto::hierarchy {
namespace {

using error::CryptoError;
using base::SecretBytes;

// Length of every random key made here, whether for a domain, a node or a content version.
constexpr std::size_t kSubkeyBytes = 32;

// A fresh key wrapped by `wrap`; the key is wiped if wrapping fails (it is dropped).
template <class Wrap>
error::Result<NewKey> fresh_key(Wrap&& wrap) {
  NewKey made{.key = rng::random_secret(kSubkeyBytes), .wrapped = {}};
  // A failed wrap returns from here, so callers never receive a key without its wrapped form.
  made.wrapped = TRY(wrap(made.key));
  return made;
}

}  // namespace

error::Result<std::vector<WrappedDomainKey>> new_domain_keys(const SecretBytes& master_key,
                                                             std::string_view drive_id) {
  std::vector<WrappedDomainKey> out;
  out.reserve(kDomains.size());
  for (const std::string_view domain : kDomains) {
    // The plain key lasts for one turn of the loop. Only its wrapped form is returned, so using it
    // later takes unlock and the same master key.
    const SecretBytes key = rng::random_secret(kSubkeyBytes);
    Bytes wrapped = TRY(envelope::wrap_subkey(master_key.span(), key.span(),
                                              key_aad::domain_key(drive_id, domain)));
    out.push_back(WrappedDomainKey{.domain = std::string(domain), .wrapped = std::move(wrapped)});
  }
  return out;
}

error::Result<DriveKeyring> DriveKeyring::unlock(SecretBytes master_key, std::string drive_id,
                                                 std::span<const WrappedDomainKey> stored) {
  std::map<std::string, SecretBytes, std::less<>> domains;
  // Every row has to open, so a single damaged one fails the whole unlock, even if its domain is
  // not in kDomains.
  for (const WrappedDomainKey& row : stored) {
    SecretBytes key = TRY(aead::open_secret_bytes(
        master_key.span(), key_aad::domain_key(drive_id, row.domain), row.wrapped));
    // If two rows name the same domain, the later one wins.
    domains.insert_or_assign(row.domain, std::move(key));
  }
  // Rows can all open and still be incomplete, for instance when stored is empty. Checking here
  // reports a missing domain at unlock rather than at its first use.
  for (const std::string_view domain : kDomains) {
    if (!domains.contains(domain)) {
      return std::unexpected(
          CryptoError::key_derivation_failed("domain key missing: " + std::string(domain)));
    }
  }
  return DriveKeyring(std::move(drive_id), std::move(master_key), std::move(domains));
}

error::Result<std::reference_wrapper<const SecretBytes>> DriveKeyring::domain(
    std::string_view name) const {
  const auto it = domains_.find(name);
  if (it == domains_.end()) {
    return std::unexpected(
        CryptoError::unsupported_algorithm("unknown domain: " + std::string(name)));
  }
  // Refers to the key inside domains_ instead of copying the secret, so it must not outlive the
  // keyring.
  return std::cref(it->second);
}

error::Result<NewKey> DriveKeyring::new_node_key(std::string_view node_id) const {
  // Capturing by reference is fine because fresh_key calls the lambda before it returns.
  return fresh_key([&](const SecretBytes& key) { return wrap_node_key(node_id, key); });
}

error::Result<Bytes> DriveKeyring::wrap_node_key(std::string_view node_id,
                                                 const SecretBytes& node_key) const {
  const SecretBytes& wrapping = TRY(domain(kNodeMetadata));
  return envelope::wrap_subkey(wrapping.span(), node_key.span(),
                               key_aad::node_key(drive_id_, node_id));
}

error::Result<SecretBytes> DriveKeyring::unwrap_node_key(std::string_view node_id,
                                                         ByteView wrapped) const {
  const SecretBytes& wrapping = TRY(domain(kNodeMetadata));
  return aead::open_secret_bytes(wrapping.span(), key_aad::node_key(drive_id_, node_id), wrapped);
}

// Writes into the caller's SecretBytes, resized to the plaintext length: a blob of kMinSealedBytes
// + 32 bytes gives 32. After an error out may already have been resized and must not be used as a
// key.
error::Result<void> DriveKeyring::unwrap_node_key_into(std::string_view node_id, ByteView wrapped,
                                                       SecretBytes& out) const {
  const SecretBytes& wrapping = TRY(domain(kNodeMetadata));
  // A blob too short to hold a key fails in the open below, as it does in unwrap_node_key.
  out.resize(wrapped.size() >= aead::kMinSealedBytes ? wrapped.size() - aead::kMinSealedBytes : 0);
  return aead::open_bytes_into(wrapping.span(), key_aad::node_key(drive_id_, node_id), wrapped,
                               out.mutable_span());
}

error::Result<NewKey> DriveKeyring::new_content_key(std::string_view node_id,
                                                    std::string_view version_id) const {
  return fresh_key(
      [&](const SecretBytes& key) { return wrap_content_key(node_id, version_id, key); });
}

// Content keys use a different domain key from node keys and are bound to the version as well, so
// a blob wrapped for one version does not open for another version of the same node.
error::Result<Bytes> DriveKeyring::wrap_content_key(std::string_view node_id,
                                                    std::string_view version_id,
                                                    const SecretBytes& content_key) const {
  const SecretBytes& wrapping = TRY(domain(kFileContent));
  return envelope::wrap_subkey(wrapping.span(), content_key.span(),
                               key_aad::content_key(drive_id_, node_id, version_id));
}

error::Result<SecretBytes> DriveKeyring::unwrap_content_key(std::string_view node_id,
                                                            std::string_view version_id,
                                                            ByteView wrapped) const {
  const SecretBytes& wrapping = TRY(domain(kFileContent));
  return aead::open_secret_bytes(wrapping.span(),
                                 key_aad::content_key(drive_id_, node_id, version_id), wrapped);
}

}  // namespace tamblorix::crypto::hierarchy
