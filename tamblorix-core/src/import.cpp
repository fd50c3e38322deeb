#include "tamblorix/core/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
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

// Removes the objects of an import that did not complete. Removal is best effort: a file left
// behind is named by no row and costs only space.
class WrittenObjects {
 public:
  explicit WrittenObjects(const store::ObjectStore& store) : store_(store) {}
  WrittenObjects(const WrittenObjects&) = delete;
  WrittenObjects& operator=(const WrittenObjects&) = delete;
  ~WrittenObjects() {
    for (const auto& id : ids_) (void)store_.delete_object(id);
  }

  void add(const ObjectId& id) { ids_.push_back(id); }
  void keep() { ids_.clear(); }

 private:
  const store::ObjectStore& store_;
  std::vector<ObjectId> ids_;
};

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

Result<ImportedFile> import_file(db::Db& db, const lifecycle::DriveSession& session,
                                 const store::ObjectStore& store, const NodeId& parent,
                                 const std::filesystem::path& source, std::string_view name) {
  TRY(nodes::validate_name(name));
  TRY(nodes::require_parent(db, session, parent));
  TRY(check_source(source));

  const NodeId node_id = NodeId::generate();
  const VersionId version_id = VersionId::generate();
  const std::string drive_text = session.binding();
  const std::string node_text = node_id.to_string();
  const std::string version_text = version_id.to_string();

  auto node_key = TRY(map_error(session.keyring().new_node_key(node_text),
                                DriveError::internal("import:node_key")));
  auto content_key = TRY(map_error(session.keyring().new_content_key(node_text, version_text),
                                   DriveError::internal("import:content_key")));

  const auto sealed_name =
      TRY(nodes::seal_name_with(node_key.key, session.drive_id(), node_id, name));
  node_key.key.clear();
  const auto token = TRY(nodes::search_token(session.keyring(), name));

  std::uint64_t declared_size = 0;
  const posix::Fd file = TRY(open_source(source, declared_size));
  const std::uint64_t declared_chunks = (declared_size + kChunkSize - 1) / kChunkSize;
  if (manifest_too_large(manifest_floor(declared_chunks))) {
    return unsupported("import:file_too_large");
  }

  WrittenObjects written(store);
  base::SecretBytes buffer(kChunkSize);
  crypto::blake3::StreamingHasher hasher;
  std::vector<ChunkEntry> entries;
  std::uint64_t total = 0;
  for (std::uint64_t index = 0;; ++index) {
    const auto n = posix::read_full(file, buffer.mutable_span());
    if (!n) return std::unexpected(io_error("import:read", n.error()));
    if (*n == 0) break;
    if (index == kMaxChunks) return unsupported("import:too_many_chunks");
    const crypto::ByteView plain(buffer.data(), *n);
    hasher.update(plain);
    const crypto::content::ChunkFields fields{.drive_id = drive_text,
                                              .node_id = node_text,
                                              .version_id = version_text,
                                              .chunk_index = index,
                                              .enc_v = kChunkEncVersion};
    const auto sealed =
        TRY(map_error(crypto::content::seal_chunk(content_key.key.span(), fields, plain),
                      DriveError::internal("import:chunk_seal")));
    const ObjectId object_id = ObjectId::generate();
    written.add(object_id);
    TRY(store.put_object(object_id, sealed.bytes()));
    entries.push_back(ChunkEntry::of_stored(index, object_id, *n, sealed.bytes()));
    total += *n;
  }
  buffer.clear();
  const auto digest = hasher.finalize();

  const Manifest manifest = Manifest::build(node_id, version_id, entries);
  auto sealed_manifest =
      manifest::seal::seal_manifest(content_key.key.span(), drive_text, manifest);
  content_key.key.clear();
  const auto manifest_bytes = TRY(map_error(std::move(sealed_manifest), [](const auto& e) {
    return DriveError(ErrorKind::kManifestInvalid, "import:" + std::string(e.code()));
  }));
  // The file grew while it was read, past what a manifest may hold when it is opened again.
  if (manifest_too_large(manifest_bytes.size() - crypto::aead::kMinSealedBytes)) {
    return unsupported("import:file_too_large");
  }
  const ObjectId manifest_id = ObjectId::generate();
  written.add(manifest_id);
  const std::uint64_t manifest_size = TRY(store.put_object(manifest_id, manifest_bytes));
  const auto manifest_digest = crypto::blake3::blake3_hash(manifest_bytes);

  const std::int64_t now = now_unix();
  const db::NodeRow node_row{.id = node_id,
                             .drive_id = session.drive_id(),
                             .parent_id = parent,
                             .node_type = contracts::enums::NodeType::kFile,
                             .name_encrypted = sealed_name,
                             .name_search_token = db::Bytes(token.begin(), token.end()),
                             .created_at = now,
                             .updated_at = now,
                             .current_version_id = version_id,
                             .metadata_key_wrapped = std::move(node_key.wrapped)};
  const db::VersionRow version_row{.id = version_id,
                                   .node_id = node_id,
                                   .version_number = 1,
                                   .size_bytes = static_cast<std::int64_t>(total),
                                   .content_hash = db::Bytes(digest.begin(), digest.end()),
                                   .manifest_object_id = manifest_id,
                                   .content_key_wrapped = std::move(content_key.wrapped),
                                   .created_at = now,
                                   .change_type = contracts::enums::ChangeType::kImported,
                                   .is_current = true};
  const nlohmann::ordered_json details = {
      {"bytes", total}, {"chunks", entries.size()}, {"version", version_text}};
  TRY(db::with_transaction(db, [&]() -> Result<void> {
    TRY(db::insert_node(db, node_row));
    TRY(db::insert_file_version(db, version_row));
    for (const auto& entry : entries) {
      TRY(db::insert_object(
          db, object_row(entry.object_id, session.drive_id(), contracts::enums::ObjectType::kChunk,
                         entry.ciphertext_size, entry.ciphertext_hash, now)));
      const db::ChunkRow chunk{.id = db::ChunkId::generate(),
                               .version_id = version_id,
                               .chunk_index = static_cast<std::int64_t>(entry.index),
                               .plaintext_size = static_cast<std::int64_t>(entry.plaintext_size),
                               .ciphertext_size = static_cast<std::int64_t>(entry.ciphertext_size),
                               .ciphertext_hash = entry.ciphertext_hash,
                               .object_id = entry.object_id,
                               .compression_type = entry.compression,
                               .created_at = now};
      TRY(db::insert_file_chunk(db, chunk));
    }
    TRY(db::insert_object(
        db, object_row(manifest_id, session.drive_id(), contracts::enums::ObjectType::kManifest,
                       manifest_size, crypto::Bytes(manifest_digest.begin(), manifest_digest.end()),
                       now)));
    TRY(audit::append(db, session.drive_id(), &session.keyring(),
                      audit::AuditEvent{.event_type = audit::AuditEventType::kFileImported,
                                        .severity = contracts::error::Severity::kInfo,
                                        .summary = audit::AuditSummary::kFileImported,
                                        .node_id = node_id,
                                        .details = &details}));
    return {};
  }));
  written.keep();
  return ImportedFile{.node_id = node_id,
                      .version_id = version_id,
                      .content_hash = digest,
                      .size = total,
                      .chunk_count = entries.size()};
}

}  // namespace tamblorix::core::import
