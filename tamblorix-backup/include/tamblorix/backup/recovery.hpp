#pragma once

// A recovery package: the drive's master key in a raw-key envelope under a key of a second
// passphrase, sealed once more inside a body that carries fixed instructions.
//
//   "TXDRIVEREC1" (11) | header length N (4, big-endian) | header JSON (N)
//   | 24-byte nonce | XChaCha20-Poly1305 ciphertext of the body JSON with its 16-byte tag
//
// The header names the drive, the time and the Argon2id parameters and salt of the body key;
// the body repeats drive and time and holds the envelope with the parameters and salt of its
// own key. The file holds no file contents, catalogue rows, unlock passphrase or credentials.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tamblorix/backup/format.hpp"
#include "tamblorix/base/fs.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::backup::recovery {

using format::Result;

inline constexpr std::string_view kRecoveryMagic = "TXDRIVEREC1";
static_assert(kRecoveryMagic.size() == 11, "the recovery-package magic is 11 bytes");
inline constexpr std::uint16_t kRecoveryFormatVersion = 1;

inline constexpr std::string_view kInstructions =
    "This file, together with the recovery passphrase it was created with, unlocks the Tamblorix "
    "drive named in its header. It does not contain the drive's unlock passphrase, any file "
    "contents, or any storage-provider credentials. Anyone holding both this file and the "
    "recovery passphrase has full access to the drive, so store them separately. If both are "
    "lost there is no way back in: nobody, including the makers of this software, can reset or "
    "recover the drive.";
static_assert(kInstructions.size() == 460, "the instructions are 460 bytes");

struct RecoveryHeader {
  std::uint16_t format_version = kRecoveryFormatVersion;
  format::DriveId drive_id{};
  std::int64_t created_at = 0;
  format::KdfSpec kdf{};
  base::Bytes salt{};

  friend bool operator==(const RecoveryHeader&, const RecoveryHeader&) = default;
};

// {"formatVersion":..,"driveId":..,"createdAt":..,"kdf":{..},"salt":b64}
[[nodiscard]] nlohmann::ordered_json header_json(const RecoveryHeader& header);

// The associated data of the body seal: the recovery-body label, drive, v = "1".
[[nodiscard]] crypto::aad::Aad body_aad(std::string_view drive_id);

// Writes the package for the session's drive to `destination` (not replacing anything there
// when it looks, replacing what appeared since when it renames) and returns its header. The
// file is forced to disk, renamed into place, and its folder forced to disk. The passphrase is
// wiped when it returns. The caller bounds its length and requires an absolute destination.
[[nodiscard]] Result<RecoveryHeader> create_recovery_package(
    const core::lifecycle::DriveSession& session, core::db::Db& db,
    const std::filesystem::path& destination, base::SecretBytes passphrase,
    const crypto::kdf::KdfParams& params, base::fs::Fs& fs = base::fs::posix_fs());

// Creates the temporary file `temp_name` in `folder` and writes the package into it whole,
// forced to disk; renames it onto `final_name` and forces the folder to disk. On failure the
// temporary file is removed.
[[nodiscard]] Result<void> write_recovery_file(base::posix::Fd folder, const std::string& temp_name,
                                               const std::string& final_name,
                                               const RecoveryHeader& header,
                                               const base::Bytes& sealed_body,
                                               base::fs::Fs& fs = base::fs::posix_fs());

}  // namespace tamblorix::backup::recovery
