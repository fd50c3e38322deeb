#pragma once

// DriveSession: the unlocked state of one drive, part of the drive lifecycle. A drive is
// unlocked exactly while a session for it exists. Every operation that seals or opens drive
// data takes the session; none of them holds the passphrase or the master key itself.

#include <cstdint>
#include <string>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/crypto/hierarchy.hpp"

namespace tamblorix::core::lifecycle {

// Move-only: it is handed between owners whole (to a blocking thread for heavy work and back)
// and used by one thread at a time. Destroying it, whether the lock consumes it or its owner
// drops it, destroys the keyring, which wipes the master key and every domain key.
class DriveSession {
 public:
  // Made by the unlock. REQUIRES: keyring.drive_id() is drive_id's hyphenated text, so that
  // the keyring and the session bind the same drive. unlocked_at is the time the unlock wrote
  // as the drive's last_unlocked_at (unix seconds).
  DriveSession(crypto::hierarchy::DriveKeyring keyring, contracts::ids::DriveId drive_id,
               std::int64_t unlocked_at);

  DriveSession(DriveSession&&) noexcept = default;
  DriveSession& operator=(DriveSession&&) noexcept = default;
  DriveSession(const DriveSession&) = delete;
  DriveSession& operator=(const DriveSession&) = delete;
  ~DriveSession() = default;

  [[nodiscard]] const crypto::hierarchy::DriveKeyring& keyring() const { return keyring_; }
  [[nodiscard]] const contracts::ids::DriveId& drive_id() const { return drive_id_; }
  [[nodiscard]] std::int64_t unlocked_at() const { return unlocked_at_; }

  // The drive id as its 36-character hyphenated lowercase text: the "drive" field of the
  // associated data of every seal of drive data.
  [[nodiscard]] std::string binding() const;

 private:
  crypto::hierarchy::DriveKeyring keyring_;
  contracts::ids::DriveId drive_id_;
  std::int64_t unlocked_at_;
};

}  // namespace tamblorix::core::lifecycle
