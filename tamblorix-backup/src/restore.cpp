#include "tamblorix/backup/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "fault.hpp"
#include "tamblorix/backup/deflate.hpp"
#include "tamblorix/backup/file_error.hpp"
#include "tamblorix/backup/rows.hpp"
#include "tamblorix/backup/tables.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "wire.hpp"

namespace tamblorix::backup::restore {
namespace {

namespace posix = base::posix;
using contracts::error::ErrorKind;
using contracts::ids::ObjectId;
using format::DriveError;
using format::integrity;
using format::IoFailure;

// 0-based positions in the objects table's row.
constexpr std::size_t kObjectIdColumn = 0;
constexpr std::size_t kObjectIdentifierColumn = 3;
constexpr std::size_t kCiphertextHashColumn = 5;
constexpr std::size_t kLocalStateColumn = 7;
constexpr std::size_t kPayloadReadBytes = 262'144;
constexpr int kMaxTargetSuffix = 99;

DriveError restore_failed(std::string code) {
  return DriveError(ErrorKind::kRestoreFailed, std::move(code));
}

// A named step of the restore, which a test can make fail (or use to stop the process).
Result<void> checkpoint(base::fs::Fs& fs, std::string_view point) {
  if (!fs.step(point)) return std::unexpected(DriveError::internal(std::string(point)));
  return {};
}

std::string_view text_of(const base::SecretBytes& secret) {
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

Result<RestoreReport> object_presence(base::fs::Fs& fs, core::db::Db& db,
                                      const payload::Payload& archived,
                                      const std::vector<ObjectId>& written, std::uint64_t verified,
                                      bool detach) {
  std::set<std::string, std::less<>> present;
  for (const auto& id : written) present.insert(id.to_simple());
  std::vector<payload::TableRows> tables;
  std::uint64_t missing = 0;
  for (const auto& spec : tables::kTables) {
    const auto* rows = archived.rows(spec.name);
    payload::TableRows table{std::string(spec.name), rows ? *rows : std::vector<payload::Row>{}};
    if (spec.name == "objects") {
      for (auto& row : table.rows) {
        if (row.size() <= kLocalStateColumn) continue;  // refused as an arity failure on insert
        const auto* identifier = std::get_if<std::string>(&row[kObjectIdentifierColumn]);
        const bool here = identifier != nullptr && present.contains(*identifier);
        row[kLocalStateColumn] = std::string(here ? "present" : "missing");
        if (!here) ++missing;
      }
    }
    tables.push_back(std::move(table));
  }
  TRY(load_tables(db, tables, detach, fs));
  RestoreReport report;
  if (missing > 0) report.warnings.push_back("objects_not_in_archive:" + std::to_string(missing));
  const auto* nodes = archived.rows("nodes");
  const auto* versions = archived.rows("file_versions");
  report.nodes_restored = nodes ? nodes->size() : 0;
  report.versions_restored = versions ? versions->size() : 0;
  report.objects_verified = verified;
  return report;
}

// The archive opened and checked up to its object records: what is left to read is the records
// and the end of the frames.
struct OpenedArchive {
  format::PublicHeader header;
  format::FrameReader& reader;
  payload::Payload payload;
  ObjectIndex index;
};

// Opens the archive, derives its key and reads and checks the header and the whole payload, then
// hands the rest to `then`. Nothing is written before `then` runs, so an archive that is refused
// here (a wrong passphrase included) costs no disk writes.
template <class Then>
auto with_opened_archive(const std::filesystem::path& archive, const base::SecretBytes& passphrase,
                         Then&& then) -> std::invoke_result_t<Then&, OpenedArchive&> {
  auto file = format::File::open_read(archive);
  if (!file) return std::unexpected(format::file_error("restore:open", file.error()));
  format::BufferedSource in(*file);
  auto header = TRY(format::read_header(in, format::kArchiveMagic));
  TRY(header.validate());
  const auto params = TRY(header.kdf.to_params());
  // The parameters come from the unauthenticated header: a derivation that cannot get its
  // memory is a refused archive like any other, never the end of the process.
  auto key = fault::derive_key(text_of(passphrase), header.salt, params);
  if (!key) return std::unexpected(integrity("backup:kdf"));
  format::FrameReader reader(in, std::move(*key), header.drive_id, header.mode);
  auto archived = TRY(read_payload(reader));
  TRY(archived.verify());
  TRY(check_header_matches_payload(header, archived));
  auto index = TRY(parse_object_ids(archived));
  OpenedArchive opened{std::move(header), reader, std::move(archived), std::move(index)};
  return then(opened);
}

// Reads the records into the store and loads the catalogue; on failure the objects written are
// removed again and the catalogue is unchanged.
Result<RestoreReport> restore_opened(OpenedArchive& opened, core::db::Db& db,
                                     const core::store::ObjectStore& store, bool detach) {
  std::vector<ObjectId> written;
  auto report = [&]() -> Result<RestoreReport> {
    const auto verified = TRY(restore_records(opened.reader, store, opened.payload.object_count,
                                              opened.header.mode, opened.index, written));
    TRY(checkpoint(store.fs(), "restore:records_done"));
    TRY(opened.reader.check_trailing());
    return object_presence(store.fs(), db, opened.payload, written, verified, detach);
  }();
  if (!report) {
    for (const auto& id : written) (void)store.delete_object(id);
  }
  return report;
}

// Opens (a folder, or a file without following a link) and forces it to disk.
Result<void> sync_path(const std::filesystem::path& path, bool folder) {
  auto fd = folder ? posix::open_folder(path) : posix::open(path, O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::unexpected(format::write_error(IoFailure::from(fd.error())));
  if (auto synced = posix::fsync(*fd); !synced) {
    return std::unexpected(format::write_error(IoFailure::from(synced.error())));
  }
  return {};
}

// Forces everything the restore wrote below `root` to disk: the catalogue's files and every
// folder, deepest first, so that the rename publishes only what is already there.
Result<void> sync_tree(const std::filesystem::path& root) {
  std::error_code ec;
  std::vector<std::filesystem::path> folders{root};
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& entry = *it;
    if (entry.is_symlink(ec)) continue;
    if (entry.is_directory(ec)) {
      folders.push_back(entry.path());
    } else if (entry.path().filename().string().starts_with("drive.sqlite3")) {
      TRY(sync_path(entry.path(), false));
    }
  }
  if (ec) return std::unexpected(format::write_error(IoFailure::from_errno(ec.value())));
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) TRY(sync_path(*it, true));
  return {};
}

constexpr std::string_view kStagingMark = "-restored.partial-";

// ".<stem>-restored.partial-<32 hex digits>", whatever the stem: the staging folder of a restore
// of any archive in that folder.
bool is_staging_name(std::string_view name) {
  constexpr std::size_t kHex = 32;
  if (name.size() <= 1 + kStagingMark.size() + kHex || !name.starts_with('.')) return false;
  const std::string_view tail = name.substr(name.size() - kHex - kStagingMark.size());
  return tail.starts_with(kStagingMark) &&
         base::leftovers::is_lower_hex(tail.substr(kStagingMark.size()), kHex);
}

std::string candidate(std::string_view stem, int n) {
  std::string name(stem);
  name += "-restored";
  if (n > 0) name += "-" + std::to_string(n);
  return name;
}

// The first candidate name under `folder` with nothing there, if any.
bool any_name_free(const std::filesystem::path& folder, std::string_view stem) {
  for (int n = 0; n <= kMaxTargetSuffix; ++n) {
    if (!posix::stat(folder / candidate(stem, n))) return true;
  }
  return false;
}

// Removes the staging folder unless it has been renamed into place.
class Staging {
 public:
  explicit Staging(std::filesystem::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace

Result<payload::Payload> read_payload(format::FrameReader& reader) {
  std::array<std::uint8_t, 8> length_bytes{};
  TRY(format::read_plaintext(reader, length_bytes, "backup:payload_len"));
  const auto length = wire::read_big_endian(length_bytes);
  if (length == 0 || length > format::kMaxCompressedPayloadBytes) {
    return std::unexpected(integrity("backup:payload_len_cap"));
  }
  base::Bytes compressed(length);
  for (std::size_t at = 0; at < compressed.size(); at += kPayloadReadBytes) {
    const auto n = std::min(kPayloadReadBytes, compressed.size() - at);
    TRY(format::read_plaintext(reader, std::span(compressed.data() + at, n), "backup:payload"));
  }
  const auto json = TRY(format::decompress(compressed, format::kMaxPayloadJsonBytes));
  return payload::from_json(
      std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
}

Result<void> check_header_matches_payload(const format::PublicHeader& header,
                                          const payload::Payload& payload) {
  if (header.format_version != payload.format_version) {
    return std::unexpected(integrity("backup:header_version_mismatch"));
  }
  if (header.mode != payload.mode) return std::unexpected(integrity("backup:header_mode_mismatch"));
  if (header.drive_id != payload.drive_id) {
    return std::unexpected(integrity("backup:header_drive_mismatch"));
  }
  if (header.created_at != payload.created_at) {
    return std::unexpected(integrity("backup:header_created_mismatch"));
  }
  if (header.chunk_count.value_or(0) != payload.object_count) {
    return std::unexpected(integrity("backup:header_count_mismatch"));
  }
  return {};
}

Result<ObjectIndex> parse_object_ids(const payload::Payload& payload) {
  ObjectIndex index;
  const auto* rows = payload.rows("objects");
  if (rows == nullptr) return index;
  for (const auto& row : *rows) {
    const auto* identifier = row.size() > kObjectIdentifierColumn
                                 ? std::get_if<std::string>(&row[kObjectIdentifierColumn])
                                 : nullptr;
    if (identifier == nullptr) return std::unexpected(integrity("backup:object_identifier"));
    const auto* id_text = std::get_if<std::string>(&row[kObjectIdColumn]);
    if (id_text == nullptr) return std::unexpected(integrity("backup:object_id"));
    // The row goes into the catalogue as written, where every id is in its canonical form.
    const auto id = ObjectId::parse_canonical(*id_text);
    if (!id) return std::unexpected(integrity("backup:object_id"));
    if (*identifier != id->to_simple())
      return std::unexpected(integrity("backup:object_identifier"));
    IndexedObject entry{*id, std::nullopt};
    if (row.size() > kCiphertextHashColumn) {
      if (const auto* hash = std::get_if<base::Bytes>(&row[kCiphertextHashColumn])) {
        entry.expected_hash = *hash;
      }
    }
    if (!index.emplace(*identifier, std::move(entry)).second) {
      return std::unexpected(integrity("backup:duplicate_object_identifier"));
    }
  }
  return index;
}

// Objects written out before their fsyncs run, side by side: fsyncs waiting together share
// the disk's journal commits and cache flushes, where one after another each waits for its own.
// Each shard folder is forced once, after the last object.
constexpr std::size_t kObjectsSyncedTogether = 16;

// Forces every pending object to disk and into place, each on a thread of its own; the first
// failure is returned once all have ended. Empties `pending`.
Result<void> finish_all(std::vector<core::store::PendingObject>& pending) {
  std::vector<Result<std::uint64_t>> ends(pending.size(), std::uint64_t{0});
  {
    std::vector<std::jthread> syncers;
    for (std::size_t i = 1; i < pending.size(); ++i) {
      try {
        syncers.emplace_back([&, i] { ends[i] = std::move(pending[i]).finish(); });
      } catch (const std::system_error&) {
        ends[i] = std::move(pending[i]).finish();  // no thread to spare: here, then
      }
    }
    if (!pending.empty()) ends[0] = std::move(pending[0]).finish();
  }
  pending.clear();
  for (auto& end : ends) TRY(std::move(end));
  return {};
}

Result<std::uint64_t> restore_records(format::FrameReader& reader,
                                      const core::store::ObjectStore& store, std::uint64_t count,
                                      format::BackupMode mode, const ObjectIndex& index,
                                      std::vector<ObjectId>& written) {
  if (mode == format::BackupMode::kMetadata || count == 0) return 0;
  std::uint64_t verified = 0;
  std::vector<core::store::PendingObject> pending;
  std::set<ObjectId> restored;
  for (std::uint64_t n = 0; n < count; ++n) {
    const auto head = TRY(format::read_record(reader));
    const auto found = index.find(head.id);
    if (found == index.end()) return std::unexpected(integrity("backup:record_unknown_object"));
    const auto& entry = found->second;
    if (restored.contains(entry.id)) return std::unexpected(integrity("backup:record_duplicate"));
    base::Bytes body(head.body_length);
    TRY(format::read_plaintext(reader, body, "backup:record_body"));
    if (entry.expected_hash) {
      const auto digest = crypto::blake3::blake3_hash(body);
      if (entry.expected_hash->size() != digest.size() ||
          !std::equal(digest.begin(), digest.end(), entry.expected_hash->begin())) {
        return std::unexpected(DriveError(ErrorKind::kObjectIntegrityFailed, entry.id.to_string()));
      }
      ++verified;
    }
    // Listed before it is whole, so that a failure from here on removes it too.
    written.push_back(entry.id);
    pending.push_back(TRY(store.begin_put(entry.id, body)));
    restored.insert(entry.id);
    if (pending.size() == kObjectsSyncedTogether) TRY(finish_all(pending));
    TRY(checkpoint(store.fs(), "restore:record"));
  }
  TRY(finish_all(pending));
  TRY(store.sync_shards(written));
  return verified;
}

Result<void> load_tables(core::db::Db& db, const std::vector<payload::TableRows>& tables,
                         bool detach, base::fs::Fs& fs) {
  auto tx = TRY(core::db::Transaction::begin(db));
  if (!db.execute_batch("PRAGMA defer_foreign_keys = ON")) {
    return std::unexpected(restore_failed("restore:defer_fk"));
  }
  for (std::size_t i = 0; i < tables::kTables.size() && i < tables.size(); ++i) {
    TRY(rows::write_table(db, tables::kTables[i], tables[i].rows));
  }
  TRY(checkpoint(fs, "restore:load"));
  if (detach) {
    // Inside the load's transaction, so a restored catalogue never holds the backing device's
    // identity, not even for a moment before a crash.
    if (!db.execute("UPDATE devices SET is_self = 0") ||
        !db.execute("DELETE FROM drive_settings WHERE key = ?1", std::string("device_identity"))) {
      return std::unexpected(DriveError::internal("restore:detach_identity"));
    }
  }
  const auto broken = TRY(db.query_one("SELECT COUNT(*) FROM pragma_foreign_key_check",
                                       core::db::column<std::int64_t>(0)));
  if (broken > 0) return std::unexpected(restore_failed("restore:referential_integrity"));
  TRY(tx.commit());
  (void)fs.step("restore:committed");
  return {};
}

Result<RestoreReport> restore_backup(core::db::Db& db, const core::store::ObjectStore& store,
                                     const std::filesystem::path& archive,
                                     const base::SecretBytes& passphrase, RestoreOptions options) {
  if (options.merge) {
    return std::unexpected(DriveError(ErrorKind::kUnsupportedFileOperation, "restore:merge:v2"));
  }
  if (!TRY(core::db::list_drive_ids(db)).empty()) {
    return std::unexpected(restore_failed("restore:target_not_empty"));
  }
  if (!TRY(store.stored_objects()).empty()) {
    return std::unexpected(restore_failed("restore:store_not_empty"));
  }
  return with_opened_archive(archive, passphrase, [&](OpenedArchive& opened) {
    return restore_opened(opened, db, store, false);
  });
}

std::string restore_stem(const std::filesystem::path& archive) {
  const std::string name = archive.filename().string();
  if (name.empty() || !contracts::utf8::valid(name)) return "tamblorix";
  const auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return stem.empty() ? "tamblorix" : stem;
}

namespace {

// Builds the drive in a staging folder beside the archive, syncs it and renames it onto the
// first free restore name.
Result<RestoredFolder> publish_restored(base::fs::Fs& fs, OpenedArchive& opened,
                                        const std::filesystem::path& parent,
                                        const std::string& stem) {
  auto parent_fd = posix::open_folder(parent);
  if (!parent_fd) return std::unexpected(DriveError::internal("restore:create_target"));
  // A name no other restore can hold: the exclusive mkdir fails rather than share a folder.
  const std::string staging_name =
      "." + stem + std::string(kStagingMark) + ObjectId::generate().to_simple();
  if (!posix::make_folder_at(*parent_fd, staging_name, 0777)) {
    return std::unexpected(DriveError::internal("restore:create_target"));
  }
  Staging staging(parent / staging_name);
  // Claimed until it has its name, so that no other process's sweep takes it for a leftover.
  const auto claim = base::leftovers::Claim::take(*parent_fd, staging_name);
  if (!claim) return std::unexpected(DriveError::internal("restore:create_target"));

  RestoredFolder out;
  {
    const core::paths::DrivePaths paths(staging.path());
    TRY(paths.ensure_drive_dirs(opened.header.drive_id));
    auto db = TRY(core::db::Db::open(paths.drive_db(opened.header.drive_id)));
    const auto store =
        TRY(core::store::ObjectStore::open(paths.objects_dir(opened.header.drive_id), fs));
    out.report = TRY(restore_opened(opened, db, store, true));
  }  // the catalogue is closed here, its log folded into the file
  TRY(sync_tree(staging.path()));
  TRY(checkpoint(fs, "restore:synced"));

  for (int n = 0; n <= kMaxTargetSuffix; ++n) {
    const auto name = candidate(stem, n);
    const auto renamed =
        fs.rename_at("restore:rename", *parent_fd, staging_name, name, base::fs::Rename::kNoReplace);
    if (renamed) {
      staging.release();
      out.folder = parent / name;
      if (auto synced = fs.sync("restore:sync_parent", *parent_fd); !synced) {
        return std::unexpected(format::write_error(IoFailure::from(synced.error())));
      }
      (void)fs.step("restore:renamed");
      return out;
    }
    if (!renamed.error().exists() && renamed.error().errnum() != ENOTEMPTY) {
      return std::unexpected(format::write_error(IoFailure::from(renamed.error())));
    }
  }
  return std::unexpected(DriveError::invalid_input("restore:target_unavailable"));
}

}  // namespace

Result<RestoredFolder> restore_to_new_folder(const std::filesystem::path& archive,
                                             const base::SecretBytes& passphrase,
                                             base::fs::Fs& fs) {
  const auto parent = archive.parent_path();
  if (parent.empty() || archive.filename().empty()) {
    return std::unexpected(DriveError::invalid_input("restore:archive_path"));
  }
  const auto stem = restore_stem(archive);
  // What killed restores left beside their archives (a whole drive each) goes now.
  if (const auto folder = posix::open_folder(parent)) {
    (void)base::leftovers::sweep(*folder, is_staging_name);
  }
  if (!any_name_free(parent, stem)) {
    return std::unexpected(DriveError::invalid_input("restore:target_unavailable"));
  }
  TRY(format::inspect_backup(archive));
  return with_opened_archive(archive, passphrase,
                             [&](OpenedArchive& opened) -> Result<RestoredFolder> {
                               return publish_restored(fs, opened, parent, stem);
                             });
}

}  // namespace tamblorix::backup::restore
