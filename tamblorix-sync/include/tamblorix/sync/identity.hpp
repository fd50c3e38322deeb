#pragma once

// This device's identity within one drive: a random device id, the Ed25519 pair that signs its
// journal entries and heads, and the X25519 secret other devices seal keys to. It is stored as
// two records written in one transaction: this device's devices row (is_self = 1, public keys)
// and the setting "device_identity" holding both seeds sealed under the drive's sync-journal
// key, bound to the drive and the device. It lives in memory only while the drive is unlocked;
// the seeds sit in wiping buffers and are wiped when the identity is destroyed.

#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/sign.hpp"
#include "tamblorix/sync/error.hpp"

namespace tamblorix::sync::identity {

using contracts::ids::DeviceId;
using core::lifecycle::DriveSession;
using error::Result;
using error::SyncError;

// The name of this platform, written into this device's row and its display name.
inline constexpr std::string_view kPlatform = "linux";
// The display name a new identity is given. Users read it on every device of the drive, so it
// is words, not the platform's wire name.
inline constexpr std::string_view kDefaultDisplayName = "Linux computer";

// Limits of the stored identity text when it is read back.
inline constexpr std::uint64_t kIdentityMaxBytes = 4'096;
inline constexpr std::uint64_t kIdentityMaxDepth = 4;

class DeviceIdentity {
 public:
  // Draws a new identity and stores it: this device's row (trusted, is_self, the display name
  // sealed) and the sealed seeds, in one transaction; a failing statement or commit leaves
  // neither. An existing self row is local_identity_exists and nothing is written.
  [[nodiscard]] static Result<DeviceIdentity> create_and_store(core::db::Db& db,
                                                               const DriveSession& session,
                                                               std::string_view display_name);

  // The stored identity, checked against this device's row. In order: no self row, no setting
  // or one without a sealed value: local_identity_missing; a seal that does not open: crypto;
  // the text not JSON within 4 KiB / depth 4: malformed "identity:json"; not an object of
  // exactly "signSeed" and "exchangeSeed": "identity:fields"; per seed, signing seed first, not
  // a string "identity:seed_type", not unpadded base64url "identity:seed_b64", not 32 bytes
  // "identity:seed_length"; derived public keys other than the row's: device_key_mismatch.
  [[nodiscard]] static Result<DeviceIdentity> load(core::db::Db& db, const DriveSession& session);

  // A display name sealed for the devices row of `device` in the session's drive; crypto on
  // failure.
  [[nodiscard]] static Result<base::Bytes> seal_device_name(const DriveSession& session,
                                                            const DeviceId& device,
                                                            std::string_view name);
  // The reverse: crypto when it does not open (another device, another drive, altered bytes),
  // malformed "device:name_utf8" when the name is not UTF-8.
  [[nodiscard]] static Result<std::string> open_device_name(const DriveSession& session,
                                                            const DeviceId& device,
                                                            base::ByteView sealed);

  DeviceIdentity(DeviceIdentity&&) noexcept = default;
  DeviceIdentity& operator=(DeviceIdentity&&) noexcept = default;
  DeviceIdentity(const DeviceIdentity&) = delete;
  DeviceIdentity& operator=(const DeviceIdentity&) = delete;
  ~DeviceIdentity() = default;

  [[nodiscard]] const DeviceId& device_id() const { return device_id_; }
  [[nodiscard]] const crypto::sign::Ed25519KeyPair& signing_key() const { return signing_; }
  [[nodiscard]] const crypto::agree::X25519KeyPair& exchange_key() const { return exchange_; }

 private:
  DeviceIdentity(DeviceId device_id, crypto::sign::Ed25519KeyPair signing,
                 crypto::agree::X25519KeyPair exchange)
      : device_id_(device_id), signing_(std::move(signing)), exchange_(std::move(exchange)) {}

  DeviceId device_id_;
  crypto::sign::Ed25519KeyPair signing_;
  crypto::agree::X25519KeyPair exchange_;
};

// What unlocking makes of the identity: the identity, or none and the reason to report.
struct IdentityStep {
  std::optional<DeviceIdentity> identity;
  std::optional<SyncError> problem;
};

// The identity step of an unlock, which never keeps the drive locked. A drive without a self
// row (new, restored, or its identity lost) gets a new identity; otherwise the stored one is
// loaded. Any failure, such as a damaged or mismatching stored identity or a self row without
// its setting, leaves the drive usable without an identity (no journalling, no sync) and is
// returned for the report; nothing stored is changed or deleted.
[[nodiscard]] IdentityStep open_identity(core::db::Db& db, const DriveSession& session);

}  // namespace tamblorix::sync::identity
