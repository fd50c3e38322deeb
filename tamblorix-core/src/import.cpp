#include "tamblorix/core/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tamblorix/base/posix.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/os_error.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/content.hpp"
#include "tamblorix/manifest/format.hpp"
#include "tamblorix/manifest/seal.hpp"
#include "work_pool.hpp"

namespace tamblorix::core::import {
namespace {

using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;
using contracts::ids::VersionId;
using manifest::format::ChunkEntry;
using manifest::format::Manifest;
namespace posix = base::posix;

static_assert(kMaxChunks == manifest::format::kMaxChunks);

std::unexpected<DriveError> unsupported(std::string detail) {
  return std::unexpected(DriveError(ErrorKind::kUnsupportedFileOperation, std::move(detail)));
}

// The manifest's JSON length for `chunks` entries can only be known once they exist, but a
// floor for it follows from the file size, so a file far too large is refused before any work.
// The floor leaves out the index digits beyond one and allows a short last chunk.
std::uint64_t manifest_floor(std::uint64_t chunks) {
  static const std::pair<std::uint64_t, std::uint64_t> base_and_entry = [] {
    const auto empty = Manifest::build(NodeId{}, VersionId{}, {});
    auto one = empty;
    one.chunks.push_back(ChunkEntry{.index = 0,
                                    .object_id = ObjectId{},
                                    .plaintext_size = kChunkSize,
                                    .ciphertext_size = kChunkSize + 40,
                                    .ciphertext_hash = crypto::Bytes(32)});
    const std::uint64_t base = manifest::format::to_json(empty).value_or("").size();
    const std::uint64_t with_one = manifest::format::to_json(one).value_or("").size();
    return std::pair{base, with_one > base ? with_one - base : 0};
  }();
  if (chunks == 0) return 0;
  const auto [base, entry] = base_and_entry;
  const std::uint64_t commas = chunks - 1;
  const std::uint64_t total = base + chunks * entry + commas;
  return total > 12 ? total - 12 : 0;
}

bool manifest_too_large(std::uint64_t json_bytes) {
  return json_bytes > manifest::seal::kJsonLimits.max_bytes;
}

// Opens the source without following a final link and checks what was opened, so the file read
// is the one checked even if the path is swapped meanwhile. O_NONBLOCK keeps a FIFO put in its
// place from blocking the open; reads of a regular file ignore it.
Result<posix::Fd> open_source(const std::filesystem::path& source, std::uint64_t& size) {
  auto fd = posix::open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) {
    if (fd.error().is_link()) return unsupported("import:symlink");
    return std::unexpected(io_error("import:open", fd.error()));
  }
  const auto st = posix::fstat(*fd);
  if (!st) return std::unexpected(io_error("import:source_metadata", st.error()));
  if (!S_ISREG(st->st_mode)) return unsupported("import:not_a_regular_file");
  size = static_cast<std::uint64_t>(st->st_size);
  return std::move(*fd);
}

db::ObjectRow object_row(const ObjectId& id, const contracts::ids::DriveId& drive,
                         contracts::enums::ObjectType type, std::uint64_t size,
                         const crypto::Bytes& hash, std::int64_t now) {
  return db::ObjectRow{.id = id,
                       .drive_id = drive,
                       .object_type = type,
                       .object_identifier = id.to_simple(),
                       .encrypted_size = static_cast<std::int64_t>(size),
                       .ciphertext_hash = hash,
                       .reference_count = 1,
                       .local_state = contracts::enums::LocalState::kPresent,
                       .remote_state = contracts::enums::RemoteState::kNotUploaded,
                       .created_at = now,
                       .last_verified_at = now,
                       .last_accessed_at = now};
}

}  // namespace

Result<void> check_source(const std::filesystem::path& source) {
  const auto st = posix::lstat(source);
  if (!st) return std::unexpected(io_error("import:source_metadata", st.error()));
  if (S_ISLNK(st->st_mode)) return unsupported("import:symlink");
  if (!S_ISREG(st->st_mode)) return unsupported("import:not_a_regular_file");
  return {};
}

namespace {

// Sealing threads: the crypto scales with threads. Each writes what it sealed to a temporary
// file and hands the file on, so that its buffer is free again before the slow fsync.
constexpr std::size_t kSealers = 4;
// Threads forcing objects to disk and renaming them into place: fsyncs waiting side by side are
// what this disk does fastest, and they hold no buffer while they wait.
constexpr std::size_t kSyncers = 8;
// Threads forcing the folders of a commit's objects to disk, side by side: one after another
// each would wait for a journal commit of its own while the writes go on.
constexpr std::size_t kFolderSyncers = 8;
// Plaintext buffers: one per sealer and two more, so that reading runs ahead of sealing. With a
// sealed buffer per sealer this bounds the pipeline's memory at about 40 MiB.
constexpr std::size_t kPlainBuffers = kSealers + 2;
// Finished small files wait for one shared catalogue transaction until this many are ready, or
// the oldest has waited this long, or the batch ends.
constexpr std::size_t kCommitFiles = 64;
constexpr auto kCommitDelay = std::chrono::milliseconds(250);

// One file of a batch as it moves through the pipeline. The fields above `entries` are written
// by the reading thread before the file's first job is submitted and only read after; the rest
// is guarded by the batch's mutex.
struct FileWork {
  std::size_t slot = 0;
  NodeId node_id{};
  VersionId version_id{};
  std::string node_text;
  std::string version_text;
  base::SecretBytes content_key;
  db::Bytes content_key_wrapped;
  db::Bytes node_key_wrapped;
  db::Bytes sealed_name;
  db::Bytes token;

  std::vector<ChunkEntry> entries;
  std::vector<ObjectId> written;  // every object this file may have put in the store
  std::optional<std::pair<std::uint64_t, DriveError>> failure;  // the earliest chunk's failure
  std::size_t pending = 0;  // chunk jobs submitted and not yet done
  bool read_done = false;
  bool manifest_started = false;
  bool finished = false;  // manifest stored, or failed; no job of this file runs any more
  std::chrono::steady_clock::time_point finished_at{};
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t total = 0;
  ObjectId manifest_id{};
  std::uint64_t manifest_size = 0;
  crypto::Bytes manifest_digest;
};

// The threads of a batch: reading on one of its own, sealing and syncing on pools, and the
// catalogue on the caller's thread alone, which commits finished files while the others go on.
class Batch {
 public:
  Batch(db::Db& db, const lifecycle::DriveSession& session, const store::ObjectStore& store,
        const NodeId& parent, const AfterImport& after, std::size_t count)
      : db_(db),
        session_(session),
        store_(store),
        parent_(parent),
        after_(after),
        drive_text_(session.binding()),
        results_(count, std::unexpected(DriveError::internal("import:not_run"))),
        plain_(kPlainBuffers, kChunkSize),
        sealed_(kSealers, kSealedChunkSize),
        folder_syncers_(kFolderSyncers, kFolderSyncers),
        syncers_(kSyncers, kSyncers),
        sealers_(kSealers, kSealers),
        reader_(1, 1) {}

  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Imports every source and returns the outcomes in source order.
  std::vector<Result<ImportedFile>> run(std::span<const ImportSource> sources);

 private:
  void add(std::size_t slot, const ImportSource& source);
  Result<std::unique_ptr<FileWork>> prepare(std::size_t slot, const ImportSource& source,
                                            posix::Fd& file);
  Result<void> read_chunks(FileWork& work, const posix::Fd& file);
  void seal_chunk(FileWork& work, std::uint64_t index, std::span<std::uint8_t> plain,
                  std::size_t n);
  void sync_chunk(FileWork& work, store::PendingObject object, ChunkEntry entry);
  void chunk_done(FileWork& work, std::uint64_t index, Result<ChunkEntry> entry);
  void store_manifest(FileWork& work);
  void commit_finished();
  void commit(std::vector<std::unique_ptr<FileWork>> ready);
  std::map<std::filesystem::path, DriveError> sync_folders(std::span<const ObjectId> stored);
  Result<void> record(FileWork& work, std::int64_t now);
  void settle_failure(FileWork& work, DriveError error);

  db::Db& db_;
  const lifecycle::DriveSession& session_;
  const store::ObjectStore& store_;
  const NodeId parent_;
  const AfterImport& after_;
  const std::string drive_text_;
  std::vector<Result<ImportedFile>> results_;

  std::mutex mutex_;
  std::condition_variable changed_;  // a file finished, or reading ended
  std::deque<std::unique_ptr<FileWork>> open_;  // submitted, not yet committed, in source order
  bool reading_done_ = false;
  std::exception_ptr reader_threw_;  // what escaped the reading thread, if anything

  work::BufferPool plain_;
  work::BufferPool sealed_;
  // Last, and each pool after those its jobs submit to: threads end before anything they use.
  work::WorkPool folder_syncers_;
  work::WorkPool syncers_;
  work::WorkPool sealers_;
  work::WorkPool reader_;
};

Result<std::unique_ptr<FileWork>> Batch::prepare(std::size_t slot, const ImportSource& source,
                                                 posix::Fd& file) {
  TRY(nodes::validate_name(source.name));
  TRY(check_source(source.path));

  auto work = std::make_unique<FileWork>();
  work->slot = slot;
  work->node_id = NodeId::generate();
  work->version_id = VersionId::generate();
  work->node_text = work->node_id.to_string();
  work->version_text = work->version_id.to_string();

  auto node_key = TRY(map_error(session_.keyring().new_node_key(work->node_text),
                                DriveError::internal("import:node_key")));
  auto content_key =
      TRY(map_error(session_.keyring().new_content_key(work->node_text, work->version_text),
                    DriveError::internal("import:content_key")));
  work->content_key = std::move(content_key.key);
  work->content_key_wrapped = std::move(content_key.wrapped);
  work->sealed_name = TRY(
      nodes::seal_name_with(node_key.key, session_.drive_id(), work->node_id, source.name));
  node_key.key.clear();
  work->node_key_wrapped = std::move(node_key.wrapped);
  const auto token = TRY(nodes::search_token(session_.keyring(), source.name));
  work->token.assign(token.begin(), token.end());

  std::uint64_t declared_size = 0;
  file = TRY(open_source(source.path, declared_size));
  const std::uint64_t declared_chunks = (declared_size + kChunkSize - 1) / kChunkSize;
  if (manifest_too_large(manifest_floor(declared_chunks))) {
    return unsupported("import:file_too_large");
  }
  return work;
}

std::vector<Result<ImportedFile>> Batch::run(std::span<const ImportSource> sources) {
  reader_.submit([this, sources] {
    std::exception_ptr thrown;
    try {
      for (std::size_t i = 0; i < sources.size(); ++i) add(i, sources[i]);
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      reading_done_ = true;
      reader_threw_ = thrown;
    }
    changed_.notify_all();
  });
  commit_finished();
  // As if the reading had run on the caller's thread: what was committed stays, the rest is
  // abandoned (its jobs still run out before the pools go) and the caller gets the exception.
  if (reader_threw_) std::rethrow_exception(reader_threw_);
  return std::move(results_);
}

// On the reading thread: reads and submits the file of `slot`; its failures before the first
// chunk are recorded at once.
void Batch::add(std::size_t slot, const ImportSource& source) {
  posix::Fd file;
  auto prepared = prepare(slot, source, file);
  if (!prepared) {
    const std::lock_guard lock(mutex_);
    results_[slot] = std::unexpected(std::move(prepared).error());
    return;
  }
  FileWork& work = **prepared;
  {
    const std::lock_guard lock(mutex_);
    open_.push_back(std::move(*prepared));
  }
  auto read = read_chunks(work, file);
  std::unique_lock lock(mutex_);
  // A chunk that failed came before the read that failed after it.
  if (!read && !work.failure) {
    work.failure.emplace(std::numeric_limits<std::uint64_t>::max(), std::move(read).error());
  }
  work.read_done = true;
  if (work.pending == 0 && !work.manifest_started) {
    work.manifest_started = true;
    lock.unlock();
    syncers_.submit([this, &work] { store_manifest(work); });
  }
}

Result<void> Batch::read_chunks(FileWork& work, const posix::Fd& file) {
  crypto::blake3::StreamingHasher hasher;
  std::uint64_t total = 0;
  for (std::uint64_t index = 0;; ++index) {
    {
      const std::lock_guard lock(mutex_);
      if (work.failure) return {};  // a chunk failed: nothing more of this file is worth doing
    }
    const std::span<std::uint8_t> plain = plain_.take();
    const auto n = posix::read_full(file, plain);
    if (!n || *n == 0 || index == kMaxChunks) plain_.give(plain);
    if (!n) return std::unexpected(io_error("import:read", n.error()));
    if (*n == 0) break;
    if (index == kMaxChunks) return unsupported("import:too_many_chunks");
    hasher.update(plain.first(*n));
    total += *n;
    {
      const std::lock_guard lock(mutex_);
      ++work.pending;
    }
    sealers_.submit([this, &work, index, plain, n = *n] { seal_chunk(work, index, plain, n); });
  }
  const std::lock_guard lock(mutex_);
  work.digest = hasher.finalize();
  work.total = total;
  return {};
}

// On a sealer: seals one chunk into a reused buffer, writes it out and hands the written file to
// a syncer.
void Batch::seal_chunk(FileWork& work, std::uint64_t index, std::span<std::uint8_t> plain,
                       std::size_t n) {
  const std::span<std::uint8_t> sealed = sealed_.take().first(n + crypto::aead::kMinSealedBytes);
  const crypto::content::ChunkFields fields{.drive_id = drive_text_,
                                            .node_id = work.node_text,
                                            .version_id = work.version_text,
                                            .chunk_index = index,
                                            .enc_v = kChunkEncVersion};
  const auto seal = crypto::content::seal_chunk_into(work.content_key.span(), fields,
                                                     plain.first(n), sealed);
  plain_.give(plain);
  const ObjectId object_id = ObjectId::generate();
  Result<store::PendingObject> written = std::unexpected(DriveError::internal("import:chunk_seal"));
  if (seal) {
    {
      const std::lock_guard lock(mutex_);
      work.written.push_back(object_id);
    }
    written = store_.begin_put(object_id, sealed);
  }
  std::optional<ChunkEntry> entry;
  if (written) entry = ChunkEntry::of_stored(index, object_id, n, sealed);
  sealed_.give(sealed);
  if (!written) return chunk_done(work, index, std::unexpected(std::move(written).error()));
  syncers_.submit([this, &work, object = std::move(*written), entry = std::move(*entry)] mutable {
    sync_chunk(work, std::move(object), std::move(entry));
  });
}

// On a syncer: forces one written chunk to disk and into place.
void Batch::sync_chunk(FileWork& work, store::PendingObject object, ChunkEntry entry) {
  const std::uint64_t index = entry.index;
  auto stored = std::move(object).finish();
  if (!stored) return chunk_done(work, index, std::unexpected(std::move(stored).error()));
  chunk_done(work, index, std::move(entry));
}

// Records how one chunk ended; after the last chunk of a file that was read whole, the manifest
// goes on, on this same thread.
void Batch::chunk_done(FileWork& work, std::uint64_t index, Result<ChunkEntry> entry) {
  std::unique_lock lock(mutex_);
  if (entry) {
    if (work.entries.size() <= index) work.entries.resize(index + 1);
    work.entries[index] = std::move(*entry);
  } else if (!work.failure || work.failure->first > index) {
    work.failure.emplace(index, std::move(entry).error());
  }
  --work.pending;
  if (!work.read_done || work.pending != 0 || work.manifest_started) return;
  work.manifest_started = true;
  lock.unlock();
  store_manifest(work);
}

// Seals and stores the file's manifest once every chunk is stored; marks the file finished.
void Batch::store_manifest(FileWork& work) {
  std::unique_lock lock(mutex_);
  const bool failed = work.failure.has_value();
  lock.unlock();
  auto stored = [&]() -> Result<void> {
    if (failed) return {};
    // Written entry by entry straight into the buffer that is sealed: the entries are held
    // once, for the catalogue rows, not copied into a manifest as well.
    manifest::seal::ManifestSealer sealer(work.node_id, work.version_id, work.entries.size());
    for (const ChunkEntry& entry : work.entries) sealer.add(entry);
    auto sealed = std::move(sealer).seal(work.content_key.span(), drive_text_);
    work.content_key.clear();
    const auto bytes = TRY(map_error(std::move(sealed), [](const auto& e) {
      return DriveError(ErrorKind::kManifestInvalid, "import:" + std::string(e.code()));
    }));
    // The file grew while it was read, past what a manifest may hold when it is opened again.
    if (manifest_too_large(bytes.size() - crypto::aead::kMinSealedBytes)) {
      return unsupported("import:file_too_large");
    }
    const ObjectId id = ObjectId::generate();
    {
      const std::lock_guard guard(mutex_);
      work.written.push_back(id);
    }
    work.manifest_size = TRY(TRY(store_.begin_put(id, bytes)).finish());
    const auto digest = crypto::blake3::blake3_hash(bytes);
    work.manifest_id = id;
    work.manifest_digest.assign(digest.begin(), digest.end());
    return {};
  }();
  lock.lock();
  if (!stored) work.failure.emplace(std::numeric_limits<std::uint64_t>::max(), stored.error());
  work.content_key.clear();
  work.finished = true;
  work.finished_at = std::chrono::steady_clock::now();
  lock.unlock();
  changed_.notify_all();
}

// Removes what a failed file stored and records its failure. Only for a finished file.
void Batch::settle_failure(FileWork& work, DriveError error) {
  for (const auto& id : work.written) (void)store_.delete_object(id);
  work.written.clear();
  results_[work.slot] = std::unexpected(std::move(error));
}

// On the caller's thread until every file is committed or failed: commits the finished files at
// the front of the queue, in source order, when enough are waiting, when the oldest has waited
// long enough, or when nothing more is coming.
void Batch::commit_finished() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::size_t count = 0;
    while (count < open_.size() && open_[count]->finished) ++count;
    if (reader_threw_) return;
    if (count == 0) {
      if (reading_done_ && open_.empty()) return;
      changed_.wait(lock);
      continue;
    }
    const auto due = open_.front()->finished_at + kCommitDelay;
    const bool last = reading_done_ && count == open_.size();
    if (count < kCommitFiles && !last && std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    std::vector<std::unique_ptr<FileWork>> ready;
    for (std::size_t i = 0; i < count; ++i) {
      ready.push_back(std::move(open_.front()));
      open_.pop_front();
    }
    lock.unlock();
    commit(std::move(ready));
    lock.lock();
  }
}

// Records `ready` in one transaction, once the folders of all their objects are on disk. When
// the shared transaction fails each file is tried in a transaction of its own, so one bad file
// does not take the others with it.
void Batch::commit(std::vector<std::unique_ptr<FileWork>> ready) {
  std::vector<FileWork*> good;
  std::vector<ObjectId> stored;
  for (auto& work : ready) {
    if (work->failure) {
      settle_failure(*work, std::move(work->failure->second));
      continue;
    }
    good.push_back(work.get());
    stored.insert(stored.end(), work->written.begin(), work->written.end());
  }
  if (good.empty()) return;
  // A file whose objects' folders did not reach the disk is not recorded: after a power loss
  // its rows could name objects whose renames were undone.
  const auto unsynced = sync_folders(stored);
  if (!unsynced.empty()) {
    std::erase_if(good, [&](FileWork* work) {
      for (const auto& id : work->written) {
        if (const auto failed = unsynced.find(store_.shard_dir(id)); failed != unsynced.end()) {
          settle_failure(*work, failed->second);
          return true;
        }
      }
      return false;
    });
    if (good.empty()) return;
  }
  const std::int64_t now = now_unix();
  auto together = db::with_transaction(db_, [&]() -> Result<void> {
    for (FileWork* work : good) TRY(record(*work, now));
    return {};
  });
  for (FileWork* work : good) {
    auto outcome = together;
    if (!together && good.size() > 1) {
      outcome = db::with_transaction(db_, [&]() -> Result<void> { return record(*work, now); });
    }
    if (!outcome) {
      settle_failure(*work, std::move(outcome).error());
      continue;
    }
    results_[work->slot] = ImportedFile{.node_id = work->node_id,
                                        .version_id = work->version_id,
                                        .content_hash = work->digest,
                                        .size = work->total,
                                        .chunk_count = work->entries.size()};
  }
}

// Forces the shard folders of `stored` to disk, shared out among the folder syncers by folder,
// and returns once all are done: the folders that failed, each with its failure.
std::map<std::filesystem::path, DriveError> Batch::sync_folders(std::span<const ObjectId> stored) {
  std::map<std::filesystem::path, std::vector<ObjectId>> by_folder;
  for (const auto& id : stored) by_folder[store_.shard_dir(id)].push_back(id);
  using Folder = std::pair<const std::filesystem::path, std::vector<ObjectId>>;
  std::vector<std::vector<const Folder*>> shares(std::min(kFolderSyncers, by_folder.size()));
  std::size_t next = 0;
  for (const auto& folder : by_folder) shares[next++ % shares.size()].push_back(&folder);
  std::mutex failed_mutex;
  std::map<std::filesystem::path, DriveError> failed;
  std::latch done(static_cast<std::ptrdiff_t>(shares.size()));
  for (const auto& share : shares) {
    folder_syncers_.submit([this, &share, &done, &failed_mutex, &failed] {
      for (const Folder* folder : share) {
        if (auto synced = store_.sync_shards(folder->second); !synced) {
          const std::lock_guard lock(failed_mutex);
          failed.emplace(folder->first, std::move(synced).error());
        }
      }
      done.count_down();
    });
  }
  done.wait();
  return failed;
}

// The rows of one file, inside the caller's transaction.
Result<void> Batch::record(FileWork& work, std::int64_t now) {
  const db::NodeRow node_row{.id = work.node_id,
                             .drive_id = session_.drive_id(),
                             .parent_id = parent_,
                             .node_type = contracts::enums::NodeType::kFile,
                             .name_encrypted = work.sealed_name,
                             .name_search_token = work.token,
                             .created_at = now,
                             .updated_at = now,
                             .current_version_id = work.version_id,
                             .metadata_key_wrapped = work.node_key_wrapped};
  const db::VersionRow version_row{.id = work.version_id,
                                   .node_id = work.node_id,
                                   .version_number = 1,
                                   .size_bytes = static_cast<std::int64_t>(work.total),
                                   .content_hash = db::Bytes(work.digest.begin(), work.digest.end()),
                                   .manifest_object_id = work.manifest_id,
                                   .content_key_wrapped = work.content_key_wrapped,
                                   .created_at = now,
                                   .change_type = contracts::enums::ChangeType::kImported,
                                   .is_current = true};
  const nlohmann::ordered_json details = {
      {"bytes", work.total}, {"chunks", work.entries.size()}, {"version", work.version_text}};
  TRY(db::insert_node(db_, node_row));
  TRY(db::insert_file_version(db_, version_row));
  for (const auto& entry : work.entries) {
    TRY(db::insert_object(
        db_, object_row(entry.object_id, session_.drive_id(), contracts::enums::ObjectType::kChunk,
                        entry.ciphertext_size, entry.ciphertext_hash, now)));
    const db::ChunkRow chunk{.id = db::ChunkId::generate(),
                             .version_id = work.version_id,
                             .chunk_index = static_cast<std::int64_t>(entry.index),
                             .plaintext_size = static_cast<std::int64_t>(entry.plaintext_size),
                             .ciphertext_size = static_cast<std::int64_t>(entry.ciphertext_size),
                             .ciphertext_hash = entry.ciphertext_hash,
                             .object_id = entry.object_id,
                             .compression_type = entry.compression,
                             .created_at = now};
    TRY(db::insert_file_chunk(db_, chunk));
  }
  TRY(db::insert_object(
      db_, object_row(work.manifest_id, session_.drive_id(), contracts::enums::ObjectType::kManifest,
                      work.manifest_size, work.manifest_digest, now)));
  TRY(audit::append(db_, session_.drive_id(), &session_.keyring(),
                    audit::AuditEvent{.event_type = audit::AuditEventType::kFileImported,
                                      .severity = contracts::error::Severity::kInfo,
                                      .summary = audit::AuditSummary::kFileImported,
                                      .node_id = work.node_id,
                                      .details = &details}));
  if (after_) after_(db_, work.node_id, work.version_id);
  return {};
}

}  // namespace

std::vector<Result<ImportedFile>> import_files(db::Db& db, const lifecycle::DriveSession& session,
                                               const store::ObjectStore& store,
                                               const NodeId& parent,
                                               std::span<const ImportSource> sources,
                                               const AfterImport& after) {
  // A bad parent fails every file, after the check of its own name as for a single import.
  if (auto checked = nodes::require_parent(db, session, parent); !checked) {
    std::vector<Result<ImportedFile>> results;
    for (const auto& source : sources) {
      auto named = nodes::validate_name(source.name);
      results.push_back(std::unexpected(named ? checked.error() : named.error()));
    }
    return results;
  }
  // Held until every file is recorded or failed: until then no row names the objects written,
  // and the removal of unnamed objects must leave them alone.
  auto claim = store.claim_writes();
  if (!claim) {
    return std::vector<Result<ImportedFile>>(sources.size(), std::unexpected(claim.error()));
  }
  Batch batch(db, session, store, parent, after, sources.size());
  return batch.run(sources);
}

Result<ImportedFile> import_file(db::Db& db, const lifecycle::DriveSession& session,
                                 const store::ObjectStore& store, const NodeId& parent,
                                 const std::filesystem::path& source, std::string_view name,
                                 const AfterImport& after) {
  TRY(nodes::validate_name(name));
  TRY(nodes::require_parent(db, session, parent));
  const ImportSource one{.path = source, .name = std::string(name)};
  return std::move(import_files(db, session, store, parent, std::span(&one, 1), after).front());
}

}  // namespace tamblorix::core::import
