// The drive's display name, sealed under the node-metadata key and bound to the drive.

#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/labels.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/crypto/aead.hpp"

namespace tamblorix::core::lifecycle {
namespace {

using contracts::error::DriveError;

// Sealing and opening both build the bound data here, so they cannot drift apart; a name sealed
// for one drive does not open under another drive's id.
crypto::aad::Aad drive_name_aad(const DriveId& drive_id) {
  return crypto::aad::Aad(labels::kDriveNamePurpose).field("drive", drive_id.to_string());
}

// A wrapper because a Result cannot hold a plain reference; the key stays in the keyring, which
// must outlive its use.
Result<std::reference_wrapper<const SecretBytes>> metadata_key(
    const crypto::hierarchy::DriveKeyring& keyring) {
  return map_error(keyring.domain(crypto::hierarchy::kNodeMetadata),
                   DriveError::drive_corrupt("drive:metadata_domain_key"));
}

}  // namespace

// The key is looked up before the name is checked, so a missing key is reported first even for a
// bad name.
Result<db::Bytes> seal_drive_name(const crypto::hierarchy::DriveKeyring& keyring,
                                  const DriveId& drive_id, std::string_view name) {
  const SecretBytes& key = TRY(metadata_key(keyring));
  // Checked before sealing because `open_drive_name` refuses such a name as corruption, and a
  // mistake in the input would then show up as a damaged drive.
  if (!contracts::utf8::valid(name)) {
    return std::unexpected(DriveError::invalid_input("drive:name_utf8"));
  }
  auto sealed = TRY(
      map_error(crypto::aead::seal(key.span(), drive_name_aad(drive_id), crypto::as_bytes(name)),
                DriveError::internal("drive:name_seal")));
  return std::move(sealed).into_bytes();
}

// Failures here are all reported as corrupt: a missing key, a blob that does not open under this
// key and drive, or text that is not UTF-8.
Result<std::string> open_drive_name(const DriveSession& session,
                                    std::span<const std::uint8_t> sealed) {
  const SecretBytes& key = TRY(metadata_key(session.keyring()));
  const auto plain = TRY(map_error(
      crypto::aead::open_secret_bytes(key.span(), drive_name_aad(session.drive_id()), sealed),
      DriveError::drive_corrupt("drive:name_open")));
  // Built with its size, so a zero byte inside the name does not cut it short.
  std::string name(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (!contracts::utf8::valid(name)) {
    return std::unexpected(DriveError::drive_corrupt("drive:name_utf8"));
  }
  return name;
}

// No drive row and a drive without a name both give an empty optional; a stored name that fails to
// open is an error, not an absent name.
Result<std::optional<std::string>> drive_display_name(db::Db& db, const DriveSession& session) {
  const auto drive = TRY(db::get_drive(db, session.drive_id()));
  if (!drive || !drive->display_name_encrypted) return std::optional<std::string>{};
  return TRY(open_drive_name(session, *drive->display_name_encrypted));
}

}  // namespace tamblorix::core::lifecycle
