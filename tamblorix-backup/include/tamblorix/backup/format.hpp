#pragma once

// The backup archive file and its public header:
//
//   "TXDRIVEBAK1" (11 bytes) | header length N (4, big-endian, 1..1 MiB) | header JSON (N)
//   | frames (frames.hpp) to the end of the file
//
// The header is compact JSON that names the drive, the mode, the creation time and the
// key-derivation parameters, readable without the passphrase. Nothing in it is authenticated by
// itself: the drive id and the mode enter the associated data of every frame, so a header that
// was altered makes the first frame fail to open. Every failure in reading an archive is
// backup_integrity_failed with a "backup:" code as detail.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/backup/io.hpp"
#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::backup::format {

using contracts::error::DriveError;
using contracts::ids::DriveId;
template <class T>
using Result = contracts::error::Result<T>;

inline constexpr std::string_view kArchiveMagic = "TXDRIVEBAK1";
static_assert(kArchiveMagic.size() == 11, "the archive magic is 11 bytes");
inline constexpr std::size_t kMagicBytes = 11;
inline constexpr std::uint32_t kMaxHeaderBytes = 1'048'576;
// The depth of the header's JSON that the hardened parser lets through.
inline constexpr std::uint64_t kHeaderJsonDepth = 8;
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kMinSaltBytes = 16;
inline constexpr std::size_t kMaxSaltBytes = 64;
inline constexpr std::uint64_t kMaxChunkCount = 5'000'000;

// What an archive holds besides the catalogue rows: nothing, every locally present object of
// the drive, or those of one folder's subtree.
enum class BackupMode : std::uint8_t { kMetadata, kComplete, kFolder };

// "metadata", "complete", "folder".
[[nodiscard]] std::string_view as_str(BackupMode mode);
[[nodiscard]] std::optional<BackupMode> mode_from_str(std::string_view text);

// The Argon2id parameters of an archive key, as the header carries them.
struct KdfSpec {
  crypto::kdf::KdfAlgorithm algorithm = crypto::kdf::KdfAlgorithm::kArgon2id;
  std::uint32_t m_cost_kib = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;

  [[nodiscard]] static KdfSpec from_params(const crypto::kdf::KdfParams& params);
  // The parameters when each lies within the toolkit's floor and ceiling, else
  // backup_integrity_failed "backup:kdf_params_rejected".
  [[nodiscard]] Result<crypto::kdf::KdfParams> to_params() const;

  friend bool operator==(const KdfSpec&, const KdfSpec&) = default;
};

struct PublicHeader {
  std::uint16_t format_version = kFormatVersion;
  BackupMode mode = BackupMode::kMetadata;
  // Read only from its canonical text, so that the id written in frames' associated data and
  // in the restored drive's folder name is exactly the one parsed here.
  DriveId drive_id{};
  std::int64_t created_at = 0;
  KdfSpec kdf{};
  Bytes salt{};
  // Absent for metadata archives; "chunkCount": null reads as absent.
  std::optional<std::uint64_t> chunk_count{};

  // Checks a parsed header, in this order, stopping at the first failure: format version,
  // salt length (16..64), parameters, the presence of "chunkCount" for the mode, its cap.
  [[nodiscard]] Result<void> validate() const;

  friend bool operator==(const PublicHeader&, const PublicHeader&) = default;
};

// backup_integrity_failed with `code` as its detail.
[[nodiscard]] DriveError integrity(std::string code);

// {"algorithm":"argon2id","mCostKib":m,"tCost":t,"pCost":p}
[[nodiscard]] nlohmann::ordered_json kdf_spec_json(const KdfSpec& spec);
// The header's members in their order; "chunkCount" only when present.
[[nodiscard]] nlohmann::ordered_json header_json(const PublicHeader& header);
// Reads a parsed header value: exactly the listed members (unknown ones refused), each of its
// JSON type, integers within their range and never written as floats or -0, the salt in strict
// base64url, the drive id in its canonical form. Else "backup:header_shape".
[[nodiscard]] Result<PublicHeader> header_from_json(const nlohmann::json& value);

// Writes magic, length and the compact JSON of `record` to `out` and returns N + 15. A JSON
// longer than 1 MiB fails with internal "backup:header_too_large" before anything is written;
// write failures map as write_error. write_header_file is the same for other header records
// (the recovery package's), written straight to an unbuffered file.
[[nodiscard]] Result<std::uint64_t> write_header(ByteSink& out, std::string_view magic,
                                                 const PublicHeader& header);
[[nodiscard]] Result<std::uint64_t> write_header_file(ByteSink& file, std::string_view magic,
                                                      const nlohmann::ordered_json& record);

// Reads magic, length and header from `in` and parses the header; does not validate it.
[[nodiscard]] Result<PublicHeader> read_header(ByteSource& in, std::string_view magic);

// The validated header of the archive at `path`, read without a buffer and without the
// passphrase: only the first 15 + N bytes are read. Opening failures map as file_error with
// "backup:open" (a folder gives internal "backup:open:IsADirectory").
[[nodiscard]] Result<PublicHeader> inspect_backup(const std::filesystem::path& path);

}  // namespace tamblorix::backup::format
