/*
 * Writes a recovery package: a file from which a drive's master key can be regained with a
 * passphrase. The key is wrapped under one passphrase-derived key, the wrapped form is placed in a
 * JSON body, and that body is sealed under a second key derived from the same passphrase with
 * another salt. The plain header carries the salt and parameters needed to open the body; the body
 * carries those needed to unwrap the key. Inputs are checked before the costly derivations, and
 * the destination folder is touched only once the sealed body is ready.
 */
#include "tamblorix/backup/recovery.hpp"

#include "fault.hpp"
#include "sink.hpp"
#include "tamblorix/backup/file_error.hpp"
#include "tamblorix/backup/frames.hpp"
#include "tamblorix/backup/labels.hpp"
#include "tamblorix/base/atomic_file.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/envelope.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::backup::recovery {
namespace {

namespace posix = base::posix;
using format::DriveError;
using format::IoFailure;

// Counted in bytes, not characters: six two-byte letters are enough.
constexpr std::uint32_t kMinPassphraseBytes = 12;

// The view borrows the secret's memory, so the secret must outlive every use of it.
std::string_view text_of(const base::SecretBytes& secret) {
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

nlohmann::ordered_json envelope_json(const crypto::envelope::KeyEnvelope& envelope) {
  nlohmann::ordered_json out;
  out["envelope_type"] = std::string(contracts::enums::as_str(envelope.type));
  out["version"] = envelope.version;
  out["kdf"] = nullptr;  // a raw-key envelope carries no parameters
  out["salt"] = nullptr;
  out["nonce"] = crypto::b64::encode(envelope.nonce);
  out["wrapped_key"] = crypto::b64::encode(envelope.wrapped_key);
  return out;
}

}  // namespace

// These fields stay readable without the passphrase. The salt and derivation parameters have to
// be, since the body key cannot be derived without them.
nlohmann::ordered_json header_json(const RecoveryHeader& header) {
  nlohmann::ordered_json out;
  out["formatVersion"] = header.format_version;
  out["driveId"] = header.drive_id.to_string();
  out["createdAt"] = header.created_at;
  out["kdf"] = format::kdf_spec_json(header.kdf);
  out["salt"] = crypto::b64::encode(header.salt);
  return out;
}

// Opening the body needs the same associated data, so the drive id must match the one used for
// sealing. The "1" is written out here and does not follow kRecoveryFormatVersion when that
// changes.
crypto::aad::Aad body_aad(std::string_view drive_id) {
  return crypto::aad::Aad(labels::kRecoveryBodyPurpose).field("drive", drive_id).field("v", "1");
}

// Header and body go to a temporary name first, and the final name appears only at the commit, so
// a write that fails midway leaves no partial package under it. The sink borrows the file's
// descriptor, so `file` has to stay alive until both writes are done.
Result<void> write_recovery_file(posix::Fd folder, const std::string& temp_name,
                                 const std::string& final_name, const RecoveryHeader& header,
                                 const base::Bytes& sealed_body, base::fs::Fs& fs) {
  // The master key under one passphrase: readable by its owner alone, so that nobody else on the
  // machine can copy it and guess offline.
  auto file = base::atomic_file::AtomicFile::create(std::move(folder), temp_name,
                                                    base::atomic_file::Create::kExclusive, 0600,
                                                    fs, "recovery");
  if (!file) {
    return std::unexpected(format::file_error("recovery:create", IoFailure::from(file.error())));
  }
  // From here a failure removes the temporary file when `file` is destroyed.
  format::FdSink sink(fs, file->fd(), "recovery:write");
  TRY(format::write_header_file(sink, kRecoveryMagic, header_json(header)));
  if (auto written = format::write_all(sink, sealed_body); !written) {
    return std::unexpected(format::write_error(written.error()));
  }
  // Forcing the folder too keeps a package already reported from vanishing on power loss.
  if (auto committed = file->commit(final_name, base::atomic_file::Existing::kReplace);
      !committed) {
    return std::unexpected(format::write_error(IoFailure::from(committed.error().error)));
  }
  return {};
}

// Takes the passphrase by value and uses it for two derivations, so the buffer must stay intact
// until the body key exists. The returned header is the one written to the file, and is returned
// only after the commit succeeded.
Result<RecoveryHeader> create_recovery_package(const core::lifecycle::DriveSession& session,
                                               core::db::Db& db,
                                               const std::filesystem::path& destination,
                                               base::SecretBytes passphrase,
                                               const crypto::kdf::KdfParams& params,
                                               base::fs::Fs& fs) {
  if (!crypto::kdf::check_params(params)) {
    return std::unexpected(DriveError::invalid_input("recovery:kdf_params_rejected"));
  }
  if (passphrase.size() < kMinPassphraseBytes) {
    return std::unexpected(DriveError::invalid_input("recovery:passphrase_too_short"));
  }
  if (posix::stat(destination)) {
    return std::unexpected(DriveError::invalid_input("recovery:destination_exists"));
  }
  if (!TRY(core::db::get_drive(db, session.drive_id()))) {
    return std::unexpected(DriveError::invalid_input("recovery:drive_not_found"));
  }
  const std::string drive = session.drive_id().to_string();
  // Read once, so that the header and the sealed body carry the same time.
  const std::int64_t created_at = core::now_unix();

  // Stored inside the sealed body as recoverySalt, apart from the header's salt. With two salts
  // the same passphrase gives two unrelated keys, one for the envelope and one for the body.
  auto recovery_salt = crypto::rng::random_bytes(crypto::kdf::kSaltBytes);
  auto envelope = [&]() -> Result<crypto::envelope::KeyEnvelope> {
    const auto kek = fault::derive_key(text_of(passphrase), recovery_salt, params);
    if (!kek) return std::unexpected(DriveError::internal("recovery:kdf"));
    auto made =
        crypto::envelope::create_raw_key_envelope(crypto::envelope::EnvelopeType::kRecoveryPackage,
                                                  *kek, session.keyring().master_key(), drive);
    if (!made) return std::unexpected(DriveError::internal("recovery:envelope"));
    return std::move(*made);
  }();  // the envelope key is wiped here
  if (!envelope) return std::unexpected(envelope.error());

  const auto spec = format::KdfSpec::from_params(params);
  nlohmann::ordered_json body;
  body["formatVersion"] = kRecoveryFormatVersion;
  body["driveId"] = drive;
  body["createdAt"] = created_at;
  body["envelope"] = envelope_json(*envelope);
  body["recoveryKdf"] = format::kdf_spec_json(spec);
  body["recoverySalt"] = crypto::b64::encode(recovery_salt);
  body["instructions"] = std::string(kInstructions);
  base::SecretBytes body_text;
  try {
    const std::string text = body.dump();
    body_text = base::SecretBytes::copy_of(base::as_bytes(text));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(DriveError::internal("recovery:body_encode"));
  }

  // The body key's salt is drawn while filling the header, since a reader has to find it there
  // before anything can be opened.
  RecoveryHeader header;
  header.drive_id = session.drive_id();
  header.created_at = created_at;
  header.kdf = spec;
  header.salt = crypto::rng::random_bytes(crypto::kdf::kSaltBytes);
  const auto body_key = fault::derive_key(text_of(passphrase), header.salt, params);
  if (!body_key) return std::unexpected(DriveError::internal("recovery:kdf"));
  const auto sealed = TRY(format::seal_blob(body_key->span(), body_aad(drive), body_text.span()));

  auto parent = destination.parent_path();
  // A bare file name has an empty parent path, which would not open as a folder; "." stands for
  // the current one.
  if (parent.empty()) parent = ".";
  auto temp = destination.filename();
  // Replaces the last extension, so "drive.key" becomes "drive.tmp-" followed by a fresh id. The
  // id keeps the exclusive create from meeting a file left by an earlier attempt.
  temp.replace_extension("tmp-" + contracts::ids::ObjectId::generate().to_string());
  auto folder = posix::open_folder(parent);
  if (!folder) {
    return std::unexpected(format::file_error("recovery:create", IoFailure::from(folder.error())));
  }
  TRY(write_recovery_file(std::move(*folder), temp.string(), destination.filename().string(),
                          header, sealed, fs));
  return header;
}

}  // namespace tamblorix::backup::recovery
