#pragma once

// The drive lifecycle: creating a drive's keys and first rows, unlocking it with its passphrase
// into a DriveSession, locking it, changing the passphrase, installing a master key received
// from another device, and the drive's sealed display name. Every change is one transaction
// that carries its audit event; a failed unlock, which changes nothing else, commits its event
// on its own before "invalid_passphrase" is returned.
//
// Passphrases (UTF-8 bytes) and master keys are taken by value in wiping buffers: the operation
// owns them and they are wiped inside it, on success and on failure alike. Each passphrase
// derivation costs one Argon2id run: call these on a blocking thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::core::lifecycle {

using contracts::error::Result;
using contracts::ids::DriveId;
using contracts::ids::EnvelopeId;
using crypto::kdf::KdfParams;
using base::SecretBytes;

// The settings a new drive starts with.
inline constexpr std::int64_t kDefaultLockTimeoutSeconds = 900;
inline constexpr std::int64_t kDefaultCacheLimitBytes = 10737418240;
inline constexpr std::int64_t kDefaultTrashRetentionDays = 30;

// Creates the drive `drive_id` in a catalogue already at the current schema: a fresh master
// key under one passphrase envelope, the eight domain keys, the drives row with its default
// settings (and the sealed display name when one is given), the root folder "/" and the
// "drive_created" event, in one transaction. `params` are those of the new envelope.
[[nodiscard]] Result<void> create_drive_with_id(db::Db& db, const DriveId& drive_id,
                                                SecretBytes passphrase,
                                                std::optional<std::string_view> display_name,
                                                const KdfParams& params);

// The lifecycle operations on one open catalogue. Holds nothing but the reference; the Db must
// outlive it, and the usual one-thread-at-a-time rule of the Db applies.
class DriveManager {
 public:
  explicit DriveManager(db::Db& db) : db_(db) {}

  // Tries every active passphrase envelope, newest first. A wrong passphrase appends
  // "unlock_failed" in its own transaction and returns "invalid_passphrase"; on success the
  // drive's last_unlocked_at is set and "unlock_succeeded" appended.
  [[nodiscard]] Result<DriveSession> unlock(const DriveId& drive_id, SecretBytes passphrase);

  // Drops the session's keys first, then records the lock. The keys are gone even when the
  // write fails.
  [[nodiscard]] Result<void> lock(DriveSession session);

  // Re-wraps the master key under the new passphrase and retires every other passphrase
  // envelope; returns the new envelope's id. A wrong old passphrase writes nothing.
  [[nodiscard]] Result<EnvelopeId> change_passphrase(const DriveId& drive_id,
                                                     SecretBytes old_passphrase,
                                                     SecretBytes new_passphrase,
                                                     const KdfParams& params);

  // Adds a passphrase envelope for a master key received from another device, once the key has
  // proved to open every domain key of this drive; earlier envelopes stay active.
  [[nodiscard]] Result<EnvelopeId> install_transported_master(const DriveId& drive_id,
                                                              SecretBytes master_key,
                                                              SecretBytes passphrase,
                                                              const KdfParams& params);

 private:
  db::Db& db_;
};

// The display name sealed under the "node-metadata" key, bound to the drive: its byte form.
// A name that is not UTF-8 is refused ("invalid_input"/"drive:name_utf8"): it could never be
// opened again.
[[nodiscard]] Result<db::Bytes> seal_drive_name(const crypto::hierarchy::DriveKeyring& keyring,
                                                const DriveId& drive_id, std::string_view name);
[[nodiscard]] Result<std::string> open_drive_name(const DriveSession& session,
                                                  std::span<const std::uint8_t> sealed);
// Empty when the drive has no row or no stored name.
[[nodiscard]] Result<std::optional<std::string>> drive_display_name(db::Db& db,
                                                                    const DriveSession& session);

}  // namespace tamblorix::core::lifecycle
