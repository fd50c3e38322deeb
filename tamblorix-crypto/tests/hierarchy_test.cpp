/*
 * Checks the key hierarchy of a drive: a master key wraps the domain keys, and the keyring
 * unlocked from them wraps node and content keys. The fixture creates a new drive and unlocks it;
 * the tests then alter the stored rows or ask for keys under other ids. Success is judged by
 * comparing keys, and failure by the exact error. The central rule is that a wrapped key opens
 * only under the ids and names it was wrapped for.
 */
#include "tamblorix/crypto/hierarchy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "hex.hpp"
#include "key_aad.hpp"
#include "tamblorix/crypto/envelope.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::crypto::hierarchy {
namespace {

using error::CryptoError;
using base::SecretBytes;
using testing::counting;

// Each kOther value is a second id of the same sort, used to try a wrapped key under an id it was
// not made for.
constexpr std::string_view kDrive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34";
constexpr std::string_view kOtherDrive = "0b9e7c5a-3f1d-4e2b-8a6c-9d0e1f2a3b4c";
constexpr std::string_view kNode = "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kOtherNode = "3d5f7b9c-2e4a-4b6c-9d8e-0f1a2b3c4d5e";
constexpr std::string_view kVersion = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
constexpr std::string_view kOtherVersion = "8b9c0d1e-2f3a-4b4c-8d5e-6f7a8b9c0d1e";

// GoogleTest builds a new fixture object for each test, so every test gets its own random master
// key and rows, and changes made in one cannot reach another.
class KeyringTest : public ::testing::Test {
 protected:
  // Hands out a copy, so master_ stays here for later unlocks and comparisons.
  SecretBytes master() const { return SecretBytes::copy_of(master_.span()); }

  error::Result<DriveKeyring> unlock(std::span<const WrappedDomainKey> rows) const {
    return DriveKeyring::unlock(master(), std::string(kDrive), rows);
  }

  // Works on a copy of stored_ and keeps the order of the remaining rows, so a test sees only the
  // effect of the missing names.
  std::vector<WrappedDomainKey> without(std::initializer_list<std::string_view> names) const {
    std::vector<WrappedDomainKey> rows = stored_;
    std::erase_if(rows, [&](const WrappedDomainKey& row) {
      return std::ranges::find(names, row.domain) != names.end();
    });
    return rows;
  }

  // The order of these three members matters: they are initialised from top to bottom, stored_ is
  // made from master_, and keyring_ is unlocked with both.
  SecretBytes master_ = rng::random_secret(32);
  std::vector<WrappedDomainKey> stored_ = new_domain_keys(master_, kDrive).value();
  DriveKeyring keyring_ = unlock(stored_).value();
};

TEST_F(KeyringTest, NewDriveHasEightDistinctDomainKeysInListOrder) {
  ASSERT_EQ(stored_.size(), 8u);
  for (std::size_t i = 0; i < kDomains.size(); ++i) {
    EXPECT_EQ(stored_[i].domain, kDomains[i]);
    // Wrapping adds 40 bytes to a 32-byte key, which gives 72.
    EXPECT_EQ(stored_[i].wrapped.size(), 72u);
  }
  // A set drops equal entries, so it ends with eight keys only if no two domains share one.
  std::set<Bytes> keys;
  for (const std::string_view domain : kDomains) {
    const auto key = keyring_.domain(domain);
    ASSERT_TRUE(key.has_value()) << domain;
    EXPECT_EQ(key->get().size(), 32u);
    keys.insert(Bytes(key->get().span().begin(), key->get().span().end()));
  }
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(keyring_.drive_id(), kDrive);
  EXPECT_TRUE(keyring_.master_key() == master_);
  // A master key one byte short is refused by length before a drive can be made with it.
  EXPECT_EQ(new_domain_keys(SecretBytes::copy_of(counting(31)), kDrive).error(),
            CryptoError::invalid_key_length(32, 31));
}

TEST_F(KeyringTest, MissingDomainIsNamed) {
  const struct {
    std::initializer_list<std::string_view> removed;
    std::string named;
  } cases[] = {
      {{"backup"}, "backup"},
      {{"audit", "sharing"}, "audit"},  // the first missing in list order
      {{"sharing", "node-metadata"}, "node-metadata"},
  };
  for (const auto& c : cases) {
    // The rows are only removed here, not damaged, so the error must name a missing key. The name
    // follows the domain list, not the order in which the case removes them: taking out sharing
    // and node-metadata reports node-metadata.
    EXPECT_EQ(unlock(without(c.removed)).error(),
              CryptoError::key_derivation_failed("domain key missing: " + c.named));
  }
  EXPECT_EQ(unlock({}).error(),
            CryptoError::key_derivation_failed("domain key missing: node-metadata"));
}

TEST_F(KeyringTest, KeysMovedBetweenRowsOrDrivesDoNotOpen) {
  std::vector<WrappedDomainKey> swapped = stored_;
  // Both blobs stay intact and were wrapped with the right master key. They fail because the
  // domain name is bound into the wrapping and each now sits under the other's name.
  std::swap(swapped[2].wrapped, swapped[5].wrapped);
  EXPECT_EQ(unlock(swapped).error(), CryptoError::decryption_failed());

  // Master key and rows are right here; the drive id alone makes them fail.
  EXPECT_EQ(DriveKeyring::unlock(master(), std::string(kOtherDrive), stored_).error(),
            CryptoError::decryption_failed());
  EXPECT_EQ(DriveKeyring::unlock(rng::random_secret(32), std::string(kDrive), stored_).error(),
            CryptoError::decryption_failed());

  std::vector<WrappedDomainKey> flipped = stored_;
  // One changed bit inside the blob is enough for authentication to fail.
  flipped[7].wrapped[30] ^= 0x04;
  EXPECT_EQ(unlock(flipped).error(), CryptoError::decryption_failed());
  std::vector<WrappedDomainKey> cut = stored_;
  // One byte less than the 40 that wrapping adds, so no key could fit. This is reported as
  // malformed encoding, not as a failed decryption.
  cut[0].wrapped.resize(39);
  EXPECT_EQ(unlock(cut).error(), CryptoError::malformed_encoding("sealed blob too short"));
}

TEST_F(KeyringTest, LaterRowOfOneNameWinsAndUnknownNamesAreKept) {
  const SecretBytes replacement = SecretBytes::copy_of(counting(32, 0x77));
  std::vector<WrappedDomainKey> rows = stored_;
  // The extra rows are wrapped properly for this drive and their own names, so they open. "audit"
  // now occurs twice, with the new row last, and "future" must not make unlock fail.
  for (const std::string_view name : {std::string_view("audit"), std::string_view("future")}) {
    rows.push_back(
        WrappedDomainKey{.domain = std::string(name),
                         .wrapped = envelope::wrap_subkey(master_.span(), replacement.span(),
                                                          key_aad::domain_key(kDrive, name))
                                        .value()});
  }
  const auto keyring = unlock(rows);
  ASSERT_TRUE(keyring.has_value()) << keyring.error();
  // Must be the key from the appended row, not the one the drive was created with.
  EXPECT_TRUE(keyring->domain("audit")->get() == replacement);
  EXPECT_EQ(keyring->domain("no-such-domain").error(),
            CryptoError::unsupported_algorithm("unknown domain: no-such-domain"));
}

TEST_F(KeyringTest, NodeKeysAreFreshAndBoundToTheirNode) {
  const auto a = keyring_.new_node_key(kNode);
  const auto b = keyring_.new_node_key(kNode);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->key.size(), 32u);
  EXPECT_EQ(a->wrapped.size(), 72u);
  // Two calls for one node must give two different keys; nothing is derived from the node id
  // alone.
  EXPECT_FALSE(a->key == b->key);
  EXPECT_NE(a->wrapped, b->wrapped);
  EXPECT_TRUE(keyring_.unwrap_node_key(kNode, a->wrapped).value() == a->key);
  EXPECT_EQ(keyring_.unwrap_node_key(kOtherNode, a->wrapped).error(),
            CryptoError::decryption_failed());
  // A rewrap (as sharing does) opens to the same key.
  const Bytes rewrapped = keyring_.wrap_node_key(kNode, a->key).value();
  // Wrapping the same key again gives other bytes, so equal keys cannot be recognised by comparing
  // their wrapped forms.
  EXPECT_NE(rewrapped, a->wrapped);
  EXPECT_TRUE(keyring_.unwrap_node_key(kNode, rewrapped).value() == a->key);
}

TEST_F(KeyringTest, NodeKeysUnwrapOneAfterAnotherThroughOneBuffer) {
  const auto a = keyring_.new_node_key(kNode).value();
  const auto b = keyring_.new_node_key(kOtherNode).value();
  // Starts empty and is reused by the calls below, so each success has to replace what the call
  // before left in it.
  SecretBytes out;
  ASSERT_TRUE(keyring_.unwrap_node_key_into(kNode, a.wrapped, out));
  EXPECT_TRUE(out == a.key);
  ASSERT_TRUE(keyring_.unwrap_node_key_into(kOtherNode, b.wrapped, out));
  EXPECT_TRUE(out == b.key);
  // A key of another node, or a blob too short to hold one, fails as unwrap_node_key does and
  // leaves no key behind.
  EXPECT_EQ(keyring_.unwrap_node_key_into(kNode, b.wrapped, out).error(),
            CryptoError::decryption_failed());
  // The buffer held the key of kOtherNode from the call before. After the failure it must compare
  // equal to SecretBytes(32) instead, so a caller that overlooks the error does not go on with an
  // old key.
  EXPECT_TRUE(out == SecretBytes(32));
  const Bytes short_blob(a.wrapped.begin(), a.wrapped.begin() + 39);
  // Compared with the error of the other method, not with a fixed one, so the two cannot drift
  // apart.
  EXPECT_EQ(keyring_.unwrap_node_key_into(kNode, short_blob, out).error(),
            keyring_.unwrap_node_key(kNode, short_blob).error());
}

TEST_F(KeyringTest, ContentKeysAreBoundToNodeAndVersion) {
  const auto made = keyring_.new_content_key(kNode, kVersion);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->wrapped.size(), 72u);
  EXPECT_TRUE(keyring_.unwrap_content_key(kNode, kVersion, made->wrapped).value() == made->key);
  // Right node, wrong version. The next check turns this round, so each id is shown to be bound on
  // its own.
  EXPECT_EQ(keyring_.unwrap_content_key(kNode, kOtherVersion, made->wrapped).error(),
            CryptoError::decryption_failed());
  EXPECT_EQ(keyring_.unwrap_content_key(kOtherNode, kVersion, made->wrapped).error(),
            CryptoError::decryption_failed());
  // Node and content keys never stand in for each other.
  EXPECT_FALSE(keyring_.unwrap_node_key(kNode, made->wrapped).has_value());
  const Bytes rewrapped = keyring_.wrap_content_key(kNode, kVersion, made->key).value();
  EXPECT_TRUE(keyring_.unwrap_content_key(kNode, kVersion, rewrapped).value() == made->key);
}

TEST_F(KeyringTest, AnotherDrivesKeyringCannotUnwrap) {
  // The second drive has its own master key and domain keys, so asking for the same node id does
  // not help it open the blob.
  const SecretBytes other_master = rng::random_secret(32);
  const auto other_rows = new_domain_keys(other_master, kOtherDrive).value();
  const DriveKeyring other = DriveKeyring::unlock(SecretBytes::copy_of(other_master.span()),
                                                  std::string(kOtherDrive), other_rows)
                                 .value();
  const auto made = keyring_.new_node_key(kNode).value();
  EXPECT_EQ(other.unwrap_node_key(kNode, made.wrapped).error(), CryptoError::decryption_failed());
}

}  // namespace
}  // namespace tamblorix::crypto::hierarchy
