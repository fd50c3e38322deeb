#include "tamblorix/core/exporting.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "export_temp.hpp"
#include "pending_exports.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/os_error.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/content.hpp"
#include "tamblorix/manifest/seal.hpp"
#include "work_pool.hpp"

namespace tamblorix::core::exporting {
namespace {

using base::Bytes;
using base::SecretBytes;
using contracts::enums::NodeType;
using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::ids::NodeId;
using contracts::ids::VersionId;
namespace posix = base::posix;

std::unexpected<DriveError> failure(ErrorKind kind, std::string detail) {
  return std::unexpected(DriveError(kind, std::move(detail)));
}

std::unexpected<DriveError> integrity(const contracts::ids::ObjectId& id) {
  return failure(ErrorKind::kObjectIntegrityFailed, id.to_string());
}

// The rows must describe exactly the chunks the sealed manifest lists; sizes of ciphertext and
// compression are the store's business and are checked by the hash. The entries are read from
// the manifest's text one at a time, so a manifest of many chunks is not held as a list too.
bool table_matches(const manifest::seal::OpenedManifest& manifest, const db::VersionRow& version,
                   const std::vector<db::ChunkRow>& rows) {
  if (rows.size() != manifest.head().chunk_count) return false;
  if (manifest.head().file_size != static_cast<std::uint64_t>(version.size_bytes)) return false;
  std::size_t i = 0;
  return manifest.for_each_chunk([&](const manifest::format::ChunkEntry& entry) {
    if (i >= rows.size()) return false;
    const auto& row = rows[i++];
    return row.chunk_index >= 0 && static_cast<std::uint64_t>(row.chunk_index) == entry.index &&
           row.object_id == entry.object_id && row.ciphertext_hash == entry.ciphertext_hash &&
           row.plaintext_size >= 0 &&
           static_cast<std::uint64_t>(row.plaintext_size) == entry.plaintext_size;
  }) && i == rows.size();
}

struct ChunkKeying {
  const SecretBytes& content_key;
  std::string_view drive;
  std::string_view node;
  std::string_view version;
};

// Hashes and writes plaintext chunks to the destination on other threads, so that the next
// chunks are read, checked and opened meanwhile, and starts each chunk's write-back at once, so
// that the final fsync has little left to do. One chunk is in flight at a time, and the chunks
// reach the whole-file hasher in order.
class ChunkWriter {
 public:
  ChunkWriter(const posix::Fd& out, crypto::blake3::StreamingHasher& hasher)
      : out_(out), hasher_(hasher) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  ~ChunkWriter() { (void)wait(); }

  // Waits for the chunk before, then starts hashing and writing `bytes`, which must stay
  // unchanged until the next call of write or wait. The last chunk is written on the calling
  // thread, which has nothing else left to do: a thread started for it would only add the wait
  // for its scheduling, which on a busy machine costs more than a small file's write.
  [[nodiscard]] Result<void> write(std::span<const std::uint8_t> bytes, bool last) {
    TRY(wait());
    const std::uint64_t offset = offset_;
    offset_ += bytes.size();
    auto job = [fd = &out_, hasher = &hasher_, bytes, offset]() -> posix::SysResult<void> {
      // Hashed beside the write; the future waits for the hashing on every path.
      std::future<void> hashed;
      try {
        hashed = std::async(std::launch::async, [hasher, bytes] { hasher->update(bytes); });
      } catch (const std::system_error&) {
        hasher->update(bytes);
      }
      TRY(posix::write_all(*fd, bytes));
      // Advisory only: where it is refused the final fsync does all the work.
      (void)posix::start_writeback(*fd, offset, bytes.size());
      return {};
    };
    if (!last) {
      try {
        pending_ = std::async(std::launch::async, job);
        return {};
      } catch (const std::system_error&) {
        // No thread to be had: the work runs here instead.
      }
    }
    if (auto done = job(); !done) return std::unexpected(io_error("export:write", done.error()));
    return {};
  }

  // Waits for the chunk in flight, if any, and returns the outcome of its write.
  [[nodiscard]] Result<void> wait() {
    if (!pending_.valid()) return {};
    if (auto done = pending_.get(); !done) {
      return std::unexpected(io_error("export:write", done.error()));
    }
    return {};
  }

 private:
  const posix::Fd& out_;
  crypto::blake3::StreamingHasher& hasher_;
  std::uint64_t offset_ = 0;
  std::future<posix::SysResult<void>> pending_;
};

// The BLAKE3 digest of a stored chunk, computed on a second thread while the chunk is opened:
// the digest check and the opening fail alike ("object_integrity_failed" with the object id),
// so neither has to wait for the other.
class StoredHash {
 public:
  explicit StoredHash(std::span<const std::uint8_t> stored) {
    const auto job = [stored] { return crypto::blake3::blake3_hash(stored); };
    try {
      pending_ = std::async(std::launch::async, job);
    } catch (const std::system_error&) {
      digest_ = job();  // no thread to be had: hashed here
    }
  }
  StoredHash(const StoredHash&) = delete;
  StoredHash& operator=(const StoredHash&) = delete;
  // The buffer hashed must outlive the hashing, on every path.
  ~StoredHash() {
    if (pending_.valid()) pending_.wait();
  }

  [[nodiscard]] bool matches(const Bytes& expected) {
    if (pending_.valid()) digest_ = pending_.get();
    return expected.size() == digest_.size() &&
           std::equal(digest_.begin(), digest_.end(), expected.begin());
  }

 private:
  crypto::blake3::Digest digest_{};
  std::future<crypto::blake3::Digest> pending_;
};

// Chunks read, checked and opened ahead of the one being written, each on its own thread: the
// crypto of a chunk (two hashes and the opening) takes longer than its write, so several run at
// once. Each holds a stored and a plaintext buffer. A batch writes several files at once and
// opens one chunk ahead in each.
constexpr std::size_t kOpenAhead = 3;
constexpr std::size_t kBatchOpenAhead = 1;
// Files of a batch written at once: their fsyncs run side by side, which on a disk that takes
// several requests at a time is the larger part of the gain.
constexpr std::size_t kBatchWriters = 4;

// The buffers of one writer, kept from file to file: making a buffer (zeroed, and for plaintext
// locked and wiped again at the end) costs about as much as opening a chunk into it. They only
// grow, to the largest chunk met; the plaintext is wiped when the set goes.
struct ChunkBuffers {
  std::vector<Bytes> stored;
  std::vector<SecretBytes> plain;

  void fit(std::size_t stored_count, std::size_t plain_count, std::size_t size) {
    if (stored.size() < stored_count) stored.resize(stored_count);
    for (auto& buffer : stored) {
      if (buffer.size() < size) buffer.resize(size);
    }
    while (plain.size() < plain_count) plain.emplace_back();
    for (auto& buffer : plain) {
      if (buffer.size() < size) buffer.resize(size);
    }
  }
};

// Runs `job` on a thread of its own, or here when `here` is set (a job the caller will wait for
// at once gains nothing from a thread) or no thread can be had.
std::future<Result<void>> launch(const std::function<Result<void>()>& job, bool here) {
  if (!here) {
    try {
      return std::async(std::launch::async, job);
    } catch (const std::system_error&) {
      // run here, below
    }
  }
  std::promise<Result<void>> done;
  done.set_value(job());
  return done.get_future();
}

// Verifies and writes every chunk in order, then the whole file against the version's content
// hash. Returns the bytes written. The buffers come from `buffers` and serve every chunk (a
// stored and a wiping plaintext buffer per chunk opened ahead, at most `open_ahead`, and one
// more plaintext buffer for the chunk being written), so memory stays the same whatever the
// file's size. The first failure in chunk order is returned; chunks opened ahead of it are
// dropped unwritten.
Result<std::uint64_t> write_chunks(const store::ObjectStore& store, const ChunkKeying& keys,
                                   const db::VersionRow& version,
                                   const std::vector<db::ChunkRow>& rows, const posix::Fd& out,
                                   ChunkBuffers& buffers, std::size_t open_ahead) {
  // No chunk is sealed from more than a chunk of plaintext; a row claiming a larger object is
  // damaged and fails in its turn, and claims nothing from memory before that.
  const auto sized = [](const db::ChunkRow& row) {
    return row.ciphertext_size >= static_cast<std::int64_t>(crypto::aead::kMinSealedBytes) &&
           row.ciphertext_size <= static_cast<std::int64_t>(import::kSealedChunkSize);
  };
  std::size_t largest = 0;
  for (const auto& row : rows) {
    if (sized(row)) largest = std::max(largest, static_cast<std::size_t>(row.ciphertext_size));
  }
  // A file of few chunks gets only the buffers it uses.
  const std::size_t ahead = std::min(open_ahead, std::max<std::size_t>(rows.size(), 1));
  const std::size_t slots = std::min(ahead + 1, std::max<std::size_t>(rows.size(), 1));
  buffers.fit(ahead, slots, largest);
  auto& stored = buffers.stored;
  auto& plain = buffers.plain;

  // Chunk i goes through stored[i % ahead] and plain[i % slots]. Chunk i + ahead is started once
  // chunk i has been handed to the writer, which by then has finished chunk i - 1: both of its
  // buffers are free (with fewer slots than ahead + 1, no chunk shares its plaintext buffer).
  const auto open_chunk = [&](std::size_t i) -> Result<void> {
    const auto& row = rows[i];
    if (!sized(row)) return integrity(row.object_id);
    const auto size = static_cast<std::size_t>(row.ciphertext_size);
    const std::span<std::uint8_t> sealed = std::span(stored[i % ahead]).first(size);
    TRY(store.read_object_into(row.object_id, size, sealed));
    const std::size_t plain_size = size - crypto::aead::kMinSealedBytes;
    if (plain_size != static_cast<std::uint64_t>(row.plaintext_size)) {
      return integrity(row.object_id);
    }
    StoredHash stored_hash(sealed);
    const crypto::content::ChunkFields fields{
        .drive_id = keys.drive,
        .node_id = keys.node,
        .version_id = keys.version,
        .chunk_index = static_cast<std::uint64_t>(row.chunk_index),
        .enc_v = import::kChunkEncVersion};
    const std::span<std::uint8_t> opened = plain[i % slots].mutable_span().first(plain_size);
    const bool opened_ok =
        crypto::aead::open_bytes_into(keys.content_key.span(), crypto::content::chunk_aad(fields),
                                      sealed, opened)
            .has_value();
    if (!stored_hash.matches(row.ciphertext_hash) || !opened_ok) return integrity(row.object_id);
    return {};
  };

  crypto::blake3::StreamingHasher hasher;
  std::uint64_t total = 0;
  {
    // Declared after the buffers and the hasher, so that they finish their work before those
    // go: the chunks being opened first, then the writer.
    ChunkWriter writer(out, hasher);
    std::deque<std::future<Result<void>>> opening;
    std::size_t started = 0;
    // The first chunk is opened here, while the threads of those after it start.
    for (std::size_t i = std::min(ahead, rows.size()); i-- > 0;) {
      opening.push_front(launch([&open_chunk, i] { return open_chunk(i); }, i == 0));
    }
    started = std::min(ahead, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Result<void> opened = opening.front().get();
      opening.pop_front();
      TRY(std::move(opened));
      const auto plain_size = static_cast<std::size_t>(rows[i].plaintext_size);
      TRY(writer.write(plain[i % slots].span().first(plain_size), i + 1 == rows.size()));
      total += plain_size;
      if (started < rows.size()) {
        opening.push_back(launch([&open_chunk, started] { return open_chunk(started); }, false));
        ++started;
      }
    }
    TRY(writer.wait());
  }
  const auto digest = hasher.finalize();
  if (version.content_hash.size() != digest.size() ||
      !std::equal(digest.begin(), digest.end(), version.content_hash.begin())) {
    return failure(ErrorKind::kObjectIntegrityFailed, "version:" + version.id.to_string());
  }
  return total;
}

// The folder of the destination, opened (links among its folders followed), and the final name.
Result<std::pair<posix::Fd, std::string>> open_destination_folder(std::string_view destination) {
  const std::filesystem::path path(destination);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(DriveError::invalid_input("export:destination_is_directory"));
  }
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  auto dir = posix::open_folder(folder);
  if (!dir) return std::unexpected(io_error("export:create", dir.error()));
  return std::pair{std::move(*dir), name};
}

// The absolute path of the destination's folder, as the record for the next unlock keeps it;
// none when the working folder cannot be had.
std::optional<std::string> folder_of(std::string_view destination) {
  const std::filesystem::path path(destination);
  std::error_code error;
  const auto folder =
      std::filesystem::absolute(path.has_parent_path() ? path.parent_path() : ".", error);
  if (error) return std::nullopt;
  return folder.string();
}

// The destination folders of a batch recorded for the next unlock's sweep, each once, when the
// first file that may leave a name behind in it is about to be made. The records go with it.
class Remembered {
 public:
  Remembered(db::Db& db, const lifecycle::DriveSession& session) : db_(db), session_(session) {}

  [[nodiscard]] Result<void> note(std::string_view destination) {
    const auto folder = folder_of(destination);
    if (!folder || std::ranges::find(folders_, *folder) != folders_.end()) return {};
    records_.push_back(TRY(PendingExports::begin(db_, session_, std::span(&*folder, 1))));
    folders_.push_back(*folder);
    return {};
  }

 private:
  db::Db& db_;
  const lifecycle::DriveSession& session_;
  std::vector<std::string> folders_;
  std::vector<PendingExports> records_;
};

// One target checked against the catalogue and its manifest, with everything its writing needs:
// made on the caller's thread, which alone uses the catalogue and the keyring.
struct Prepared {
  NodeId node{};
  db::VersionRow version;
  std::string node_text;
  std::string version_text;
  SecretBytes content_key{};
  std::vector<db::ChunkRow> rows{};
  std::optional<ExportTemp> temp{};  // the file written, beside the destination
  std::string name{};
  bool overwrite = false;
};

Result<Prepared> prepare(db::Db& db, const lifecycle::DriveSession& session,
                         const store::ObjectStore& store, std::string_view drive_text,
                         const ExportTarget& target, Remembered& remembered) {
  const NodeId& node = target.node;
  const std::string_view destination = target.destination;
  // Writing into the application's data could overwrite a catalogue or an object's only copy.
  TRY(paths::check_outside(destination, paths::data_root_of(store.root()).value_or(store.root())));
  const auto row = TRY(nodes::require_node(db, session, node));
  if (row.node_type != NodeType::kFile && row.node_type != NodeType::kConflictCopy) {
    return failure(ErrorKind::kUnsupportedFileOperation, "export:not_a_file");
  }
  if (row.deleted_at) return failure(ErrorKind::kUnsupportedFileOperation, "node:deleted");
  if (!row.current_version_id) {
    return std::unexpected(DriveError::invalid_input("export:no_current_version"));
  }
  const VersionId version_id = *row.current_version_id;
  auto version_found = TRY(db::get_file_version(db, version_id));
  if (!version_found) {
    return std::unexpected(
        DriveError::drive_corrupt("export:version_missing:" + version_id.to_string()));
  }
  Prepared file{.node = node,
                .version = std::move(*version_found),
                .node_text = node.to_string(),
                .version_text = version_id.to_string(),
                .overwrite = target.overwrite};
  const db::VersionRow& version = file.version;
  file.content_key =
      TRY(map_error(session.keyring().unwrap_content_key(file.node_text, file.version_text,
                                                         version.content_key_wrapped),
                    [&](const auto&) {
                      return DriveError::drive_corrupt("export:content_key:" + file.version_text);
                    }));
  if (!version.manifest_object_id) {
    return failure(ErrorKind::kManifestInvalid, "export:no_manifest");
  }
  const auto manifest_row = TRY(db::get_object(db, *version.manifest_object_id));
  if (!manifest_row || manifest_row->encrypted_size < 0) {
    return failure(ErrorKind::kManifestInvalid, "export:no_manifest");
  }
  auto sealed_manifest = TRY(store.read_object(
      *version.manifest_object_id, static_cast<std::uint64_t>(manifest_row->encrypted_size)));
  {
    // Its text is wiped and released once the rows are checked, before the chunks are written.
    const auto manifest = TRY(map_error(
        manifest::seal::open_manifest_entries(file.content_key.span(), drive_text, node, version_id,
                                              std::move(sealed_manifest)),
        [](const auto& e) {
          return DriveError(ErrorKind::kManifestInvalid, "export:" + std::string(e.code()));
        }));
    file.rows = TRY(db::chunks_for_version(db, version_id));
    if (!table_matches(manifest, version, file.rows)) {
      return failure(ErrorKind::kManifestInvalid,
                     "export:chunk_table_mismatch:" + file.version_text);
    }
  }

  TRY(paths::check_destination(destination));
  // An early look so that a refused export does no work; the rename decides.
  if (!target.overwrite && posix::lstat(std::filesystem::path(destination))) {
    return failure(ErrorKind::kUnsupportedFileOperation, "export:destination_exists");
  }
  auto [folder, name] = TRY(open_destination_folder(destination));
  file.name = std::move(name);
  // An overwrite links its file under a temporary name on its way over the existing one.
  if (target.overwrite) TRY(remembered.note(destination));
  file.temp.emplace(TRY(ExportTemp::create(std::move(folder), store.fs(),
                                           [&] { return remembered.note(destination); })));
  return file;
}

// Writes the file's plaintext beside its destination, checks it whole, forces it to disk and
// puts it in place under its name; the folder is forced later, beside the catalogue's commit.
// Returns the bytes written. Runs on a writer's thread.
Result<std::uint64_t> write_out(const store::ObjectStore& store, std::string_view drive_text,
                                Prepared& file, ChunkBuffers& buffers, std::size_t open_ahead) {
  const ChunkKeying keys{file.content_key, drive_text, file.node_text, file.version_text};
  auto written = [&]() -> Result<std::uint64_t> {
    const std::uint64_t total = TRY(
        write_chunks(store, keys, file.version, file.rows, file.temp->fd(), buffers, open_ahead));
    TRY(file.temp->commit(file.name, file.overwrite));
    return total;
  }();
  // A file that failed goes at once (a named one is removed, an unnamed one released).
  if (!written) file.temp.reset();
  return written;
}

// The export's catalogue transaction: chunk objects marked accessed, then the two audit events.
Result<void> record(db::Db& db, const lifecycle::DriveSession& session, const Prepared& file,
                    std::uint64_t total) {
  const std::int64_t now = now_unix();
  const nlohmann::ordered_json details = {{"bytes", total}, {"version", file.version_text}};
  return db::with_transaction(db, [&]() -> Result<void> {
    for (const auto& chunk : file.rows) TRY(db::touch_object_accessed(db, chunk.object_id, now));
    TRY(audit::append(db, session.drive_id(), &session.keyring(),
                      audit::AuditEvent{.event_type = audit::AuditEventType::kFileExported,
                                        .severity = contracts::error::Severity::kInfo,
                                        .summary = audit::AuditSummary::kFileExported,
                                        .node_id = file.node,
                                        .details = &details}));
    TRY(audit::append(
        db, session.drive_id(), &session.keyring(),
        audit::AuditEvent{.event_type = audit::AuditEventType::kPlaintextDownloaded,
                          .severity = contracts::error::Severity::kWarning,
                          .summary = audit::AuditSummary::kPlaintextWrittenToLocalDisk,
                          .node_id = file.node}));
    return {};
  });
}

// One writer's buffers kept from one export call to the next: the window exports one file per
// call, and making the buffers anew each time (mapped, locked and zeroed, then wiped, unlocked
// and unmapped) costs about as much as opening a chunk into them. What is kept is trimmed to the
// set a file of one chunk uses, one stored and one plaintext buffer, the plaintext wiped.
class SpareBuffers {
 public:
  static ChunkBuffers take() {
    SpareBuffers& spare = one();
    const std::lock_guard lock(spare.mutex_);
    return std::exchange(spare.set_, {});
  }

  static void keep(ChunkBuffers set) {
    if (set.stored.size() > 1) set.stored.resize(1);
    if (set.plain.size() > 1) set.plain.resize(1);
    for (auto& buffer : set.plain) buffer.clear();
    SpareBuffers& spare = one();
    const std::lock_guard lock(spare.mutex_);
    spare.set_ = std::move(set);
  }

 private:
  // Never destroyed: an export may still run while static objects go at exit.
  static SpareBuffers& one() {
    static auto* spare = new SpareBuffers;
    return *spare;
  }

  std::mutex mutex_;
  ChunkBuffers set_;
};

// The writers' buffer sets, one taken by each file being written and given back after it. One
// set comes from the spare and goes back to it.
class BufferSets {
 public:
  explicit BufferSets(std::size_t count) : sets_(count) {
    sets_.front() = SpareBuffers::take();
    for (auto& set : sets_) free_.push_back(&set);
  }
  BufferSets(const BufferSets&) = delete;
  BufferSets& operator=(const BufferSets&) = delete;
  ~BufferSets() { SpareBuffers::keep(std::move(sets_.front())); }

  [[nodiscard]] ChunkBuffers& take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    ChunkBuffers* set = free_.back();
    free_.pop_back();
    return *set;
  }
  void give(ChunkBuffers& set) {
    {
      const std::lock_guard lock(mutex_);
      free_.push_back(&set);
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<ChunkBuffers> sets_;
  std::vector<ChunkBuffers*> free_;
};

// A target handed to a writer, waiting for its transaction.
struct InFlight {
  std::size_t index = 0;
  std::filesystem::path destination;
  std::unique_ptr<Prepared> file;
  std::future<Result<std::uint64_t>> written;
};

}  // namespace

std::vector<Result<ExportedFile>> export_files(db::Db& db, const lifecycle::DriveSession& session,
                                               const store::ObjectStore& store,
                                               std::span<const ExportTarget> targets) {
  std::vector<std::optional<Result<ExportedFile>>> outcomes(targets.size());
  const std::string drive_text = session.binding();
  // A single file is written on the caller's thread with more chunks opened ahead; a batch
  // spreads its files over the writers.
  const bool batch = targets.size() > 1;
  const std::size_t writers = batch ? std::min(kBatchWriters, targets.size()) : 0;
  const std::size_t open_ahead = batch ? kBatchOpenAhead : kOpenAhead;
  // Files prepared and handed over: the writers busy plus as many waiting, so that none waits
  // for the next file's preparation.
  const std::size_t in_flight = std::max<std::size_t>(2 * writers, 1);

  if (targets.empty()) return {};
  // Every destination folder is swept now of what earlier killed exports left there.
  std::vector<std::string> folders;
  for (const auto& target : targets) {
    const auto folder = folder_of(target.destination);
    if (folder && std::ranges::find(folders, *folder) == folders.end()) folders.push_back(*folder);
  }
  Remembered remembered(db, session);
  std::set<std::pair<dev_t, ino_t>> swept;
  for (const auto& folder : folders) {
    const auto opened = posix::open_folder(folder);
    if (!opened) continue;
    if (const auto status = posix::fstat(*opened)) {
      if (swept.emplace(status->st_dev, status->st_ino).second) (void)sweep_leftovers(*opened);
    }
  }
  BufferSets buffers(std::max<std::size_t>(writers, 1));
  std::deque<InFlight> flight;
  // Declared after everything its jobs use, so that its threads end before those go.
  work::WorkPool pool(writers, writers);

  const auto finish_oldest = [&] {
    InFlight done = std::move(flight.front());
    flight.pop_front();
    outcomes[done.index] = [&]() -> Result<ExportedFile> {
      const std::uint64_t total = TRY(done.written.get());
      // The file is whole and forced under its name; the folder that holds the name is forced
      // on another thread while the catalogue commits, the two waits for the disk side by side.
      // The events are recorded once the plaintext is on disk, even if the folder's flush then
      // fails.
      auto folder_synced = launch([&done] { return done.file->temp->sync_folder(); }, false);
      const auto recorded = record(db, session, *done.file, total);
      TRY(folder_synced.get());
      TRY(recorded);
      return ExportedFile{
          .node_id = done.file->node, .version_id = done.file->version.id, .bytes = total};
    }();
  };

  std::size_t next = 0;
  while (next < targets.size() || !flight.empty()) {
    while (next < targets.size() && flight.size() < in_flight) {
      const ExportTarget& target = targets[next];
      auto destination = std::filesystem::path(target.destination).lexically_normal();
      // The same destination again waits for the file before it, as in a loop of exports.
      if (std::ranges::any_of(flight,
                              [&](const InFlight& f) { return f.destination == destination; })) {
        break;
      }
      auto prepared = prepare(db, session, store, drive_text, target, remembered);
      if (!prepared) {
        outcomes[next++] = std::unexpected(std::move(prepared).error());
        continue;
      }
      auto promise = std::make_shared<std::promise<Result<std::uint64_t>>>();
      flight.push_back({.index = next,
                        .destination = std::move(destination),
                        .file = std::make_unique<Prepared>(std::move(*prepared)),
                        .written = promise->get_future()});
      pool.submit(
          [&store, &drive_text, &buffers, open_ahead, promise, file = flight.back().file.get()] {
            ChunkBuffers& set = buffers.take();
            auto written = write_out(store, drive_text, *file, set, open_ahead);
            // The key goes on every path, not only once the chunks are written.
            file->content_key.clear();
            buffers.give(set);
            promise->set_value(std::move(written));
          });
      ++next;
    }
    if (!flight.empty()) finish_oldest();
  }

  std::vector<Result<ExportedFile>> results;
  results.reserve(outcomes.size());
  for (auto& outcome : outcomes) results.push_back(std::move(*outcome));
  return results;
}

Result<ExportedFile> export_file(db::Db& db, const lifecycle::DriveSession& session,
                                 const store::ObjectStore& store, const NodeId& node,
                                 std::string_view destination, bool overwrite) {
  const ExportTarget target{
      .node = node, .destination = std::string(destination), .overwrite = overwrite};
  return std::move(export_files(db, session, store, std::span(&target, 1)).front());
}

}  // namespace tamblorix::core::exporting
