#include "tamblorix/core/exporting.hpp"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tamblorix/base/atomic_file.hpp"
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

namespace tamblorix::core::exporting {
namespace {

using base::SecretBytes;
using base::atomic_file::AtomicFile;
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
// compression are the store's business and are checked by the hash.
bool table_matches(const manifest::format::Manifest& manifest, const db::VersionRow& version,
                   const std::vector<db::ChunkRow>& rows) {
  if (rows.size() != manifest.chunk_count || rows.size() != manifest.chunks.size()) return false;
  if (manifest.file_size != static_cast<std::uint64_t>(version.size_bytes)) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& entry = manifest.chunks[i];
    if (row.chunk_index < 0 || static_cast<std::uint64_t>(row.chunk_index) != entry.index ||
        row.object_id != entry.object_id || row.ciphertext_hash != entry.ciphertext_hash ||
        row.plaintext_size < 0 ||
        static_cast<std::uint64_t>(row.plaintext_size) != entry.plaintext_size) {
      return false;
    }
  }
  return true;
}

struct ChunkKeying {
  const SecretBytes& content_key;
  std::string_view drive;
  std::string_view node;
  std::string_view version;
};

// Verifies and writes every chunk in order, then the whole file against the version's content
// hash. Returns the bytes written.
Result<std::uint64_t> write_chunks(const store::ObjectStore& store, const ChunkKeying& keys,
                                   const db::VersionRow& version,
                                   const std::vector<db::ChunkRow>& rows, const posix::Fd& out) {
  crypto::blake3::StreamingHasher hasher;
  std::uint64_t total = 0;
  for (const auto& row : rows) {
    const auto stored = TRY(store.read_object(row.object_id));
    const auto digest = crypto::blake3::blake3_hash(stored);
    if (row.ciphertext_hash.size() != digest.size() ||
        !std::equal(digest.begin(), digest.end(), row.ciphertext_hash.begin())) {
      return integrity(row.object_id);
    }
    const crypto::content::ChunkFields fields{
        .drive_id = keys.drive,
        .node_id = keys.node,
        .version_id = keys.version,
        .chunk_index = static_cast<std::uint64_t>(row.chunk_index),
        .enc_v = import::kChunkEncVersion};
    // Opened straight into wiping memory, released (and wiped) at the end of each round.
    const auto plain = crypto::aead::open_secret_bytes(keys.content_key.span(),
                                                       crypto::content::chunk_aad(fields), stored);
    if (!plain || plain->size() != static_cast<std::uint64_t>(row.plaintext_size)) {
      return integrity(row.object_id);
    }
    hasher.update(plain->span());
    if (auto written = posix::write_all(out, plain->span()); !written) {
      return std::unexpected(io_error("export:write", written.error()));
    }
    total += plain->size();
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

Result<AtomicFile> create_temp_file(posix::Fd folder) {
  std::string name(kTempPrefix);
  name += contracts::ids::ObjectId::generate().to_simple();
  auto file =
      AtomicFile::create(std::move(folder), std::move(name), base::atomic_file::Create::kExclusive);
  if (!file) return std::unexpected(io_error("export:create", file.error()));
  return std::move(*file);
}

// Forces the file to disk, renames it to `target` in the same folder and forces the folder.
// Once renamed the file stays, even when the folder cannot be forced.
Result<void> commit(AtomicFile& file, const std::string& target, bool overwrite) {
  using base::atomic_file::Existing;
  using base::atomic_file::Step;
  auto done = file.commit(target, overwrite ? Existing::kReplace : Existing::kKeep);
  if (done) return {};
  const base::posix::SysError& error = done.error().error;
  if (done.error().step != Step::kRename) return std::unexpected(io_error("export:sync", error));
  if (error.exists()) {
    return failure(ErrorKind::kUnsupportedFileOperation, "export:destination_exists");
  }
  return std::unexpected(io_error("export:rename", error));
}

}  // namespace

Result<ExportedFile> export_file(db::Db& db, const lifecycle::DriveSession& session,
                                 const store::ObjectStore& store, const NodeId& node,
                                 std::string_view destination, bool overwrite) {
  const auto row = TRY(nodes::require_node(db, session, node));
  if (row.node_type != NodeType::kFile && row.node_type != NodeType::kConflictCopy) {
    return failure(ErrorKind::kUnsupportedFileOperation, "export:not_a_file");
  }
  if (row.deleted_at) return failure(ErrorKind::kUnsupportedFileOperation, "node:deleted");
  if (!row.current_version_id) {
    return std::unexpected(DriveError::invalid_input("export:no_current_version"));
  }
  const VersionId version_id = *row.current_version_id;
  const auto version_found = TRY(db::get_file_version(db, version_id));
  if (!version_found) {
    return std::unexpected(
        DriveError::drive_corrupt("export:version_missing:" + version_id.to_string()));
  }
  const db::VersionRow& version = *version_found;

  const std::string drive_text = session.binding();
  const std::string node_text = node.to_string();
  const std::string version_text = version_id.to_string();
  auto content_key = TRY(map_error(
      session.keyring().unwrap_content_key(node_text, version_text, version.content_key_wrapped),
      [&](const auto&) {
        return DriveError::drive_corrupt("export:content_key:" + version_text);
      }));
  if (!version.manifest_object_id) {
    return failure(ErrorKind::kManifestInvalid, "export:no_manifest");
  }
  const auto sealed_manifest = TRY(store.read_object(*version.manifest_object_id));
  const auto manifest = TRY(
      map_error(manifest::seal::open_manifest(content_key.span(), drive_text, node, version_id,
                                              sealed_manifest),
                [](const auto& e) {
                  return DriveError(ErrorKind::kManifestInvalid, "export:" + std::string(e.code()));
                }));
  const auto rows = TRY(db::chunks_for_version(db, version_id));
  if (!table_matches(manifest, version, rows)) {
    return failure(ErrorKind::kManifestInvalid, "export:chunk_table_mismatch:" + version_text);
  }

  TRY(paths::check_destination(destination));
  // An early look so that a refused export does no work; the rename below decides.
  if (!overwrite && posix::lstat(std::filesystem::path(destination))) {
    return failure(ErrorKind::kUnsupportedFileOperation, "export:destination_exists");
  }
  auto [folder, name] = TRY(open_destination_folder(destination));
  // Created exclusively, never through a link, and removed again by every path that does not
  // rename it into place.
  AtomicFile temp = TRY(create_temp_file(std::move(folder)));
  const ChunkKeying keys{content_key, drive_text, node_text, version_text};
  const std::uint64_t total = TRY(write_chunks(store, keys, version, rows, temp.fd()));
  content_key.clear();
  TRY(commit(temp, name, overwrite));

  const std::int64_t now = now_unix();
  const nlohmann::ordered_json details = {{"bytes", total}, {"version", version_text}};
  TRY(db::with_transaction(db, [&]() -> Result<void> {
    for (const auto& chunk : rows) TRY(db::touch_object_accessed(db, chunk.object_id, now));
    TRY(audit::append(db, session.drive_id(), &session.keyring(),
                      audit::AuditEvent{.event_type = audit::AuditEventType::kFileExported,
                                        .severity = contracts::error::Severity::kInfo,
                                        .summary = audit::AuditSummary::kFileExported,
                                        .node_id = node,
                                        .details = &details}));
    TRY(audit::append(
        db, session.drive_id(), &session.keyring(),
        audit::AuditEvent{.event_type = audit::AuditEventType::kPlaintextDownloaded,
                          .severity = contracts::error::Severity::kWarning,
                          .summary = audit::AuditSummary::kPlaintextWrittenToLocalDisk,
                          .node_id = node}));
    return {};
  }));
  return ExportedFile{.node_id = node, .version_id = version_id, .bytes = total};
}

}  // namespace tamblorix::core::exporting
