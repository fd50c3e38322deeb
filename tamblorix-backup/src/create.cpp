/*
 * Writes one drive's catalogue and object files into a single encrypted archive. create_backup
 * checks the options, gathers the ids of objects present in the store, dumps the tables into a
 * compressed payload, derives the key and builds the public header. write_archive then streams
 * header, payload and object records into a temporary file and syncs it before it is renamed to
 * its final name. The folder is synced after the rename, and the audit event comes last, so it
 * describes an archive already in place.
 */
#include "tamblorix/backup/create.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include "fault.hpp"
#include "sink.hpp"
#include "tamblorix/backup/deflate.hpp"
#include "tamblorix/backup/file_error.hpp"
#include "tamblorix/backup/frames.hpp"
#include "tamblorix/backup/payload.hpp"
#include "tamblorix/backup/rows.hpp"
#include "tamblorix/backup/tables.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "wire.hpp"

namespace tamblorix::backup::create {
namespace {

namespace posix = base::posix;
using contracts::ids::ObjectId;
using format::DriveError;
using format::IoFailure;

// Shared by check_destination and is_temp_name, so that the sweep recognises what a killed backup
// left. A full name has 7 + 32 + 4 = 43 characters.
constexpr std::string_view kTempPrefix = ".txbak-";
constexpr std::string_view kTempSuffix = ".tmp";
// Index of default_provider_id in detail::kDrives, counted from 0; it must follow any change to
// the columns before it.
constexpr std::size_t kDefaultProviderColumn = 10;

// The temporary name check_destination gives, and nothing else.
bool is_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  return base::leftovers::is_lower_hex(name, 32);
}

std::string_view text_of(const base::SecretBytes& secret) {
  // A view, not a copy, so no second buffer holds the passphrase beyond the reach of the wipe. It
  // is valid only while the secret lives.
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

// The ids the mode asks for, ascending by their bytes, without duplicates.
Result<std::set<ObjectId>> collect_ids(core::db::Db& db, const contracts::ids::DriveId& drive,
                                       const BackupOptions& options) {
  std::set<ObjectId> ids;
  // Folder mode narrows only the objects; the tables are still dumped for the whole drive. An
  // object used by several nodes lands in the set once.
  if (options.mode == BackupMode::kFolder) {
    if (!options.folder)
      return std::unexpected(DriveError::invalid_input("backup:folder_required"));
    const auto node = TRY(core::db::get_node(db, *options.folder));
    if (!node) return std::unexpected(DriveError::invalid_input("backup:folder_not_found"));
    if (node->drive_id != drive) {
      return std::unexpected(DriveError::invalid_input("backup:folder_other_drive"));
    }
    for (const auto& id : TRY(core::db::subtree_node_ids(db, *options.folder))) {
      for (const auto& object : TRY(core::db::object_ids_for_node(db, id))) ids.insert(object);
    }
  } else if (options.folder) {
    return std::unexpected(DriveError::invalid_input("backup:folder_not_applicable"));
  } else if (options.mode == BackupMode::kComplete) {
    for (const auto& row : TRY(core::db::list_objects(db, drive))) ids.insert(row.id);
  }
  // kMetadata arrives here with an empty set, so its archive carries no object records.
  return ids;
}

// Only objects whose file is in the local store as a regular file are written.
std::vector<ObjectId> present_ids(const std::set<ObjectId>& ids,
                                  const core::store::ObjectStore& store) {
  std::vector<ObjectId> kept;
  for (const auto& id : ids) {
    // lstat does not follow links, so a symbolic link is left out just like a missing file. An
    // object that vanishes after this test fails the backup in write_record, because it is already
    // counted in the payload.
    const auto st = posix::lstat(store.object_path(id));
    if (st && S_ISREG(st->st_mode)) kept.push_back(id);
  }
  return kept;
}

// Streams one object's file into the frame writer as its record, hashing what it reads.
Result<void> write_record(format::FrameWriter& frames, const ObjectId& id,
                          const core::store::ObjectStore& store, core::db::Db& db,
                          std::vector<std::uint8_t>& piece) {
  const auto row = TRY(core::db::get_object(db, id));
  // Opened without following a link and checked on the descriptor, so the file checked is the
  // file read.
  auto fd = posix::open(store.object_path(id), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd)
    return std::unexpected(format::file_error("backup:object_open", IoFailure::from(fd.error())));
  const auto st = posix::fstat(*fd);
  if (!st)
    return std::unexpected(format::file_error("backup:object_stat", IoFailure::from(st.error())));
  // O_NONBLOCK lets the open return even for a FIFO, which would otherwise wait for a writer; such
  // a file is turned away here.
  if (!S_ISREG(st->st_mode)) {
    return std::unexpected(
        DriveError(contracts::error::ErrorKind::kObjectIntegrityFailed, id.to_string()));
  }
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > kMaxObjectBytes) {
    return std::unexpected(DriveError(contracts::error::ErrorKind::kUnsupportedFileOperation,
                                      "backup:object_too_large"));
  }
  // A record is 4 length bytes, 32 hexadecimal digits, 8 size bytes and the content: an object of
  // 1000 bytes takes 1044. As the size goes first, the loop below must deliver exactly that many
  // bytes.
  const std::string hex = id.to_simple();
  TRY(frames.write(wire::big_endian<4>(hex.size())));
  TRY(frames.write(base::as_bytes(hex)));
  TRY(frames.write(wire::big_endian<8>(size)));

  crypto::blake3::StreamingHasher hasher;
  std::uint64_t left = size;
  while (left > 0) {
    // The minimum is taken in 64 bits before narrowing. With a piece of 4 bytes and 10 left, the
    // reads are 4, 4 and 2; an empty file skips the loop.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    const auto got = posix::read_full(*fd, std::span(piece.data(), want));
    if (!got) {
      return std::unexpected(
          format::file_error("backup:object_read", IoFailure::from(got.error())));
    }
    // The file shrank after fstat, so the size already written cannot be met. Growth goes unread,
    // because left counts down from the size first seen.
    if (*got < want) {
      return std::unexpected(
          DriveError(contracts::error::ErrorKind::kObjectIntegrityFailed, id.to_string()));
    }
    const base::ByteView bytes(piece.data(), want);
    hasher.update(bytes);
    TRY(frames.write(bytes));
    left -= want;
  }
  // The bytes have already gone to the frames by now; a mismatch fails write_archive, and the
  // temporary file is dropped unpublished. Without a row or a stored hash there is nothing to
  // compare.
  if (row && row->ciphertext_hash) {
    const auto digest = hasher.finalize();
    const auto& stored = *row->ciphertext_hash;
    // Sizes are compared first, because this form of std::equal would read past the end of a
    // shorter stored hash.
    if (stored.size() != digest.size() ||
        !std::equal(digest.begin(), digest.end(), stored.begin())) {
      return std::unexpected(
          DriveError(contracts::error::ErrorKind::kObjectIntegrityFailed, id.to_string()));
    }
  }
  return {};
}

}  // namespace

// Returns the opened folder with both names, so the sweep and AtomicFile are handed one descriptor
// instead of a path to resolve again.
Result<Destination> check_destination(const std::filesystem::path& destination) {
  auto parent = destination.parent_path();
  // A bare "drive.bak" has an empty parent path, which means the current folder.
  if (parent.empty()) parent = ".";
  const auto st = posix::stat(parent);
  if (!st || !S_ISDIR(st->st_mode)) {
    return std::unexpected(DriveError::invalid_input("backup:destination_directory_missing"));
  }
  const auto name = destination.filename().string();
  // "/media/out/" has an empty file name, and "." and ".." name folders, so none of them can
  // become a new file.
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(DriveError::invalid_input("backup:destination_exists"));
  }
  auto folder = posix::open_folder(parent);
  if (!folder) {
    return std::unexpected(format::file_error("backup:create", IoFailure::from(folder.error())));
  }
  // The temporary file lies in the destination folder itself, which keeps the final rename within
  // one file system.
  std::string temp(kTempPrefix);
  temp += ObjectId::generate().to_simple();
  temp += kTempSuffix;
  return Destination{std::move(*folder), std::move(temp), name};
}

Result<std::uint64_t> write_archive(base::atomic_file::AtomicFile& file,
                                    const format::PublicHeader& header, base::SecretBytes key,
                                    const base::Bytes& compressed_payload,
                                    const std::vector<ObjectId>& ids,
                                    const core::store::ObjectStore& store, core::db::Db& db) {
  format::FdSink raw(file.fs(), file.fd(), "create:write");
  format::BufferedSink out(raw);
  // The header goes to the sink ahead of the frames and outside them: a reader needs its salt and
  // KDF parameters to derive the key that opens them.
  const auto header_bytes = TRY(format::write_header(out, format::kArchiveMagic, header));
  format::FrameWriter frames(out, std::move(key), header.drive_id, header.mode);
  // The length tells a reader where the compressed payload ends and the object records begin.
  TRY(frames.write(wire::big_endian<8>(compressed_payload.size())));
  TRY(frames.write(compressed_payload));
  std::vector<std::uint8_t> piece(kObjectReadBytes);
  for (const auto& id : ids) TRY(write_record(frames, id, store, db, piece));
  const auto frame_bytes = TRY(frames.finish());
  // Runs after finish so that it covers the whole stream. Renaming without it could, after a power
  // loss, leave the final name on incomplete content.
  if (auto synced = file.sync(); !synced) {
    return std::unexpected(format::write_error(IoFailure::from(synced.error().error)));
  }
  return header_bytes + frame_bytes;
}

Result<void> record_backup_audit(core::db::Db& db, const contracts::ids::DriveId& drive_id,
                                 const core::lifecycle::DriveSession& session,
                                 const nlohmann::ordered_json& details) {
  return core::db::with_transaction(db, [&]() -> Result<void> {
    core::audit::AuditEvent event;
    event.event_type = core::audit::AuditEventType::kBackupCreated;
    event.severity = contracts::error::Severity::kInfo;
    event.summary = core::audit::AuditSummary::kEncryptedBackupCreated;
    // Borrowed, not copied: the caller's details must live until append returns.
    event.details = &details;
    TRY(core::audit::append(db, drive_id, &session.keyring(), event));
    return {};
  });
}

Result<BackupOutcome> create_backup(const core::lifecycle::DriveSession& session, core::db::Db& db,
                                    const core::store::ObjectStore& store, BackupOptions options) {
  // The passphrase is wiped when `options` goes out of scope, on every path.
  const auto& drive = session.drive_id();
  if (!crypto::kdf::check_params(options.kdf)) {
    return std::unexpected(DriveError::invalid_input("backup:kdf_params_rejected"));
  }
  if (options.passphrase.size() < kMinPassphraseBytes) {
    return std::unexpected(DriveError::invalid_input("backup:passphrase_too_short"));
  }
  // lstat comes first because stat follows links: a link to nothing would look like a free name to
  // the next check.
  if (const auto st = posix::lstat(options.destination); st && S_ISLNK(st->st_mode)) {
    return std::unexpected(DriveError::invalid_input("backup:destination_is_symlink"));
  }
  if (posix::stat(options.destination)) {
    return std::unexpected(DriveError::invalid_input("backup:destination_exists"));
  }
  const auto ids = present_ids(TRY(collect_ids(db, drive, options)), store);

  std::vector<payload::TableRows> tables;
  for (const auto& spec : tables::kTables) {
    auto rows = TRY(rows::read_table(db, spec, drive));
    tables.push_back({std::string(spec.name), std::move(rows)});
  }
  // Providers are not archived, so this id would name a row that the restored catalogue lacks. The
  // emptiness test guards front(), which needs a row.
  if (auto& drives = tables[tables::kDrivesTable].rows; !drives.empty()) {
    drives.front()[kDefaultProviderColumn] = payload::Null{};
  }
  // Read once for both payload and header, because a restore requires the two times to agree.
  const std::int64_t created_at = core::now_unix();
  const auto built =
      TRY(payload::Payload::create(options.mode, drive, created_at, ids.size(), std::move(tables)));
  const auto json = TRY(payload::to_json(built));
  const auto compressed = TRY(format::compress(
      base::ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())));

  auto salt = crypto::rng::random_bytes(crypto::kdf::kSaltBytes);
  // Must run before the salt is moved into the header below. A restore repeats the derivation from
  // the header's salt and parameters.
  auto key = fault::derive_key(text_of(options.passphrase), salt, options.kdf);
  if (!key) return std::unexpected(DriveError::internal("backup:kdf"));

  format::PublicHeader header;
  header.mode = options.mode;
  header.drive_id = drive;
  header.created_at = created_at;
  header.kdf = format::KdfSpec::from_params(options.kdf);
  header.salt = std::move(salt);
  if (options.mode != BackupMode::kMetadata) header.chunk_count = ids.size();

  auto destination = TRY(check_destination(options.destination));
  // What killed backups left in this folder goes now; this one's file is claimed while it is
  // written, so that no other process's sweep takes it. The archive holds the whole catalogue
  // under one passphrase: nobody else on the machine gets to copy it and guess offline.
  (void)base::leftovers::sweep(destination.folder, is_temp_name);
  auto file =
      base::atomic_file::AtomicFile::create(std::move(destination.folder), destination.temp_name,
                                            base::atomic_file::Create::kExclusive, 0600,
                                            store.fs(), "create");
  if (!file) {
    return std::unexpected(format::file_error("backup:create", IoFailure::from(file.error())));
  }
  // The folder descriptor now belongs to file, so the claim is taken through it. It is held until
  // this function returns, past the rename.
  const auto claim = base::leftovers::Claim::take(file->folder(), destination.temp_name);
  if (!claim) {
    return std::unexpected(format::file_error("backup:create", IoFailure::from(claim.error())));
  }
  // On any failure below the temporary file is removed when `file` is destroyed.
  const auto bytes = TRY(write_archive(*file, header, std::move(*key), compressed, ids, store, db));
  if (auto published = file->publish(destination.final_name, base::atomic_file::Existing::kReplace);
      !published) {
    return std::unexpected(format::write_error(IoFailure::from(published.error().error)));
  }
  // Without this a power loss could take back the rename of an archive already reported.
  if (auto synced = file->sync_folder(); !synced) {
    return std::unexpected(format::write_error(IoFailure::from(synced.error().error)));
  }

  nlohmann::ordered_json details;
  details["bytes"] = bytes;
  details["mode"] = std::string(format::as_str(options.mode));
  // Counts the object files written, not the catalogue's rows; objects without a local file are
  // not in it.
  details["objects"] = ids.size();
  details["tables"] = tables::kTables.size();
  TRY(record_backup_audit(db, drive, session, details));
  return BackupOutcome{bytes, ids.size(), tables::kTables.size()};
}

}  // namespace tamblorix::backup::create
