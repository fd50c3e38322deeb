// Creating, storing, loading and checking this device's identity, and sealing device names.

#include "tamblorix/sync/identity.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/base/wipe.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "tamblorix/sync/labels.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::identity {
namespace {

using base::SecretBytes;
using crypto::aad::Aad;

constexpr std::string_view kSignSeed = "signSeed";
constexpr std::string_view kExchangeSeed = "exchangeSeed";
// An Ed25519 seed and an X25519 secret are both 32 bytes long, so one constant checks both.
constexpr std::size_t kSeedBytes = 32;

// Ties the sealed identity to its drive and device. Sealing and opening must build exactly the
// same value, or the decryption fails; changing a field or its order would make stored identities
// unreadable.
crypto::aad::Aad identity_aad(const DriveSession& session, const DeviceId& device) {
  return Aad(labels::kDeviceIdentityPurpose)
      .field("drive", session.binding())
      .field("device", device.to_string());
}

// Carries the same fields as identity_aad but its own purpose label, because names and identities
// are sealed under the same key and must not be taken for each other.
crypto::aad::Aad name_aad(const DriveSession& session, const DeviceId& device) {
  return Aad(labels::kDeviceNamePurpose)
      .field("drive", session.binding())
      .field("device", device.to_string());
}

// Hands out a reference to the key in the session's keyring instead of copying the secret, so it
// must not be used beyond the life of that key.
Result<std::reference_wrapper<const SecretBytes>> journal_key(const DriveSession& session) {
  auto key = session.keyring().domain(crypto::hierarchy::kSyncJournal);
  if (!key) return std::unexpected(SyncError::from_crypto(key.error()));
  return *key;
}

// The bytes are overwritten before clear(), which only sets the length to zero and would leave the
// secret in the buffer.
void wipe_string(std::string& text) {
  base::wipe(text.data(), text.size());
  text.clear();
}

// Appends the unpadded base64url text of `bytes`, wiping the temporary text.
void append_b64(SecretBytes& out, base::ByteView bytes) {
  std::string text = crypto::b64::encode(bytes);
  out.append(base::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  wipe_string(text);
}

void append_text(SecretBytes& out, std::string_view text) {
  out.append(base::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// {"signSeed":"…","exchangeSeed":"…"}: compact, signing seed first.
SecretBytes identity_text(base::ByteView sign_seed, base::ByteView exchange_secret) {
  // Built by hand in wiped memory, since a JSON library would leave copies of the seeds in
  // ordinary strings. The base64url alphabet needs no JSON escaping. Two 32-byte seeds take 43
  // characters each, so the text is 13 + 43 + 18 + 43 + 2 = 119 bytes.
  SecretBytes text;
  append_text(text, "{\"signSeed\":\"");
  append_b64(text, sign_seed);
  append_text(text, "\",\"exchangeSeed\":\"");
  append_b64(text, exchange_secret);
  append_text(text, "\"}");
  return text;
}

// Wipes every string value of the parsed identity before the document is freed.
struct ParsedText {
  nlohmann::json doc;
  ParsedText() = default;
  // Not copyable, and therefore not movable either, so the parsed seeds stay in one place until
  // the destructor has wiped them.
  ParsedText(const ParsedText&) = delete;
  ParsedText& operator=(const ParsedText&) = delete;
  ~ParsedText() {
    // A document that was never filled is null and has nothing to wipe.
    if (!doc.is_object()) return;
    for (auto& [key, value] : doc.items()) {
      if (value.is_string()) wipe_string(value.get_ref<std::string&>());
    }
  }
};

// Reads one seed from the parsed identity. at() throws when the name is missing, so load checks
// for both names before calling this.
Result<SecretBytes> seed_of(const nlohmann::json& doc, std::string_view name) {
  const auto& value = doc.at(std::string(name));
  if (!value.is_string()) return std::unexpected(SyncError::malformed("identity:seed_type"));
  auto decoded = crypto::b64::decode(value.get_ref<const std::string&>());
  if (!decoded) return std::unexpected(SyncError::malformed("identity:seed_b64"));
  SecretBytes seed = SecretBytes::copy_of(*decoded);
  // The decoded copy is wiped before the length is tested, so a seed of the wrong size leaves no
  // plain copy behind either.
  base::wipe(decoded->data(), decoded->size());
  if (seed.size() != kSeedBytes)
    return std::unexpected(SyncError::malformed("identity:seed_length"));
  return seed;
}

// Used for public keys alone, so stopping at the first differing byte tells nothing about a
// secret.
bool equals(base::ByteView a, base::ByteView b) { return std::ranges::equal(a, b); }

}  // namespace

// Makes a new device identity for the drive: fresh id and key pairs, sealed secrets, then one
// transaction that stores the public row and the sealed seeds. The identity is returned only after
// the commit.
Result<DeviceIdentity> DeviceIdentity::create_and_store(core::db::Db& db,
                                                        const DriveSession& session,
                                                        std::string_view display_name) {
  // A drive has one own device in this database. A second creation is refused, so existing keys
  // are not replaced.
  if (TRY(store_rows::self_device(db, session.drive_id()))) {
    return std::unexpected(SyncError::local_identity_exists());
  }
  // The id comes first because the additional data of both the sealed name and the sealed seeds
  // contains it.
  const DeviceId device = DeviceId::generate();
  auto signing = crypto::sign::Ed25519KeyPair::generate();
  auto exchange = crypto::agree::X25519KeyPair::generate();
  const SecretBytes& key = TRY(journal_key(session)).get();
  const auto sealed_name = TRY(seal_device_name(session, device, display_name));
  SecretBytes text = identity_text(signing.seed(), exchange.secret_bytes().span());
  auto sealed_identity = crypto::aead::seal(key.span(), identity_aad(session, device), text.span());
  if (!sealed_identity) return std::unexpected(SyncError::from_crypto(sealed_identity.error()));
  const std::int64_t now = core::now_unix();

  const auto& signing_pub = signing.public_bytes();
  const auto exchange_pub = exchange.public_bytes();
  const store_rows::DeviceRow row{
      .id = device,
      .drive_id = session.drive_id(),
      .display_name_encrypted = sealed_name,
      .platform = std::string(kPlatform),
      .public_signing_key = base::Bytes(signing_pub.begin(), signing_pub.end()),
      .public_exchange_key = base::Bytes(exchange_pub.begin(), exchange_pub.end()),
      .created_at = now,
      .approved_at = now,
      .last_seen_at = now,
      .trust_state = contracts::enums::TrustState::kTrusted,
      .last_sync_revision = 0,
      .is_self = true};
  // Row and sealed seeds must be stored together. With the row alone, load would report a missing
  // identity while a new creation would be refused because an own device already exists.
  auto tx = core::db::Transaction::begin(db);
  if (!tx) return std::unexpected(SyncError::from_db(tx.error()));
  TRY(store_rows::insert_device(db, row));
  TRY(store_rows::put_setting(db, session.drive_id(), store_rows::kDeviceIdentityKey, std::nullopt,
                              sealed_identity->to_bytes(), now));
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected(SyncError::from_db(committed.error()));
  }
  return DeviceIdentity(device, std::move(signing), std::move(exchange));
}

// Restores the identity from the device row and the sealed setting. The seeds are opened, parsed
// and turned back into key pairs, which must then match the public keys in the row.
Result<DeviceIdentity> DeviceIdentity::load(core::db::Db& db, const DriveSession& session) {
  const auto self = TRY(store_rows::self_device(db, session.drive_id()));
  if (!self) return std::unexpected(SyncError::local_identity_missing());
  const auto setting =
      TRY(store_rows::get_setting(db, session.drive_id(), store_rows::kDeviceIdentityKey));
  // A setting without an encrypted value counts as no identity, just like an absent one.
  if (!setting || !setting->value_encrypted) {
    return std::unexpected(SyncError::local_identity_missing());
  }
  const SecretBytes& key = TRY(journal_key(session)).get();
  // The id comes from the row, so a blob sealed for a different device or drive fails to open
  // here.
  auto text = crypto::aead::open_secret_bytes(key.span(), identity_aad(session, self->id),
                                              *setting->value_encrypted);
  if (!text) return std::unexpected(SyncError::from_crypto(text.error()));

  // Declared before parsing so that its destructor wipes the seed strings on each later return,
  // including the error paths.
  ParsedText parsed{};
  {
    // Size and depth are bounded even though the text has been authenticated. The inner scope ends
    // the life of the parser's result once its document has moved into parsed.
    auto doc = crypto::jsonguard::parse_hardened(
        text->span(), {.max_bytes = kIdentityMaxBytes, .max_depth = kIdentityMaxDepth});
    if (!doc) return std::unexpected(SyncError::malformed("identity:json"));
    parsed.doc = std::move(*doc);
  }
  const auto& doc = parsed.doc;
  // Two members in total and both names present means exactly these two: a third member or a
  // misspelt name is rejected.
  if (!doc.is_object() || doc.size() != 2 || !doc.contains(kSignSeed) ||
      !doc.contains(kExchangeSeed)) {
    return std::unexpected(SyncError::malformed("identity:fields"));
  }
  const SecretBytes sign_seed = TRY(seed_of(doc, kSignSeed));
  const SecretBytes exchange_secret = TRY(seed_of(doc, kExchangeSeed));
  auto signing = crypto::sign::Ed25519KeyPair::from_seed(sign_seed.span());
  if (!signing) return std::unexpected(SyncError::from_crypto(signing.error()));
  auto exchange = crypto::agree::X25519KeyPair::from_secret(exchange_secret.span());
  if (!exchange) return std::unexpected(SyncError::from_crypto(exchange.error()));
  // The public keys are derived anew from the seeds and compared with the row. A difference would
  // mean signing with a key other than the one recorded for this device, so loading stops.
  if (!equals(signing->public_bytes(), self->public_signing_key) ||
      !equals(exchange->public_bytes(), self->public_exchange_key)) {
    return std::unexpected(SyncError::device_key_mismatch(self->id.to_string()));
  }
  return DeviceIdentity(self->id, std::move(*signing), std::move(*exchange));
}

// Encrypts a device name under the journal key, bound to that device. Passing the name with
// another device's id to open_device_name gives a crypto error.
Result<base::Bytes> DeviceIdentity::seal_device_name(const DriveSession& session,
                                                     const DeviceId& device,
                                                     std::string_view name) {
  const SecretBytes& key = TRY(journal_key(session)).get();
  auto sealed = crypto::aead::seal(
      key.span(), name_aad(session, device),
      base::ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  if (!sealed) return std::unexpected(SyncError::from_crypto(sealed.error()));
  return std::move(*sealed).into_bytes();
}

Result<std::string> DeviceIdentity::open_device_name(const DriveSession& session,
                                                     const DeviceId& device,
                                                     base::ByteView sealed) {
  const SecretBytes& key = TRY(journal_key(session)).get();
  auto opened = crypto::aead::open_bytes(key.span(), name_aad(session, device), sealed);
  if (!opened) return std::unexpected(SyncError::from_crypto(opened.error()));
  std::string name(opened->begin(), opened->end());
  // Decryption yields plain bytes, so their encoding is checked before they are handed on as text.
  if (!contracts::utf8::valid(name))
    return std::unexpected(SyncError::malformed("device:name_utf8"));
  return name;
}

// Loads the identity if the drive has an own device, otherwise creates one under the default name.
// The result holds either an identity or a problem, never both. A stored identity that fails to
// load is reported and not replaced by a new one, which would give this device a different id and
// keys.
IdentityStep open_identity(core::db::Db& db, const DriveSession& session) {
  auto self = store_rows::self_device(db, session.drive_id());
  if (!self) return {.identity = std::nullopt, .problem = std::move(self).error()};
  auto identity = *self ? DeviceIdentity::load(db, session)
                        : DeviceIdentity::create_and_store(db, session, kDefaultDisplayName);
  if (!identity) return {.identity = std::nullopt, .problem = std::move(identity).error()};
  return {.identity = std::move(*identity), .problem = std::nullopt};
}

}  // namespace tamblorix::sync::identity
