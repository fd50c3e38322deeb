/*
 * Encodes and decodes the unencrypted archive header: the magic, a four-byte big-endian length,
 * then a JSON record. Writing runs from PublicHeader through header_json to write_framed_json;
 * reading runs back through read_header and header_from_json, which check only framing and shape.
 * Limits on the values, such as the salt length and the chunk count, are left to
 * PublicHeader::validate. inspect_backup calls it after read_header, and any other user of
 * read_header has to do the same before relying on the values.
 */
#include "tamblorix/backup/format.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "json_read.hpp"
#include "tamblorix/backup/file_error.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "wire.hpp"

namespace tamblorix::backup::format {
namespace {

using contracts::error::ErrorKind;
using json_read::Json;

// as_str indexes this table by the enum value and mode_from_str casts the index back, so the order
// must match the enumerators of BackupMode.
constexpr std::array<std::string_view, 3> kModeTexts = {"metadata", "complete", "folder"};

// Accepts exactly these four members and only the Argon2id text. Whether the costs are acceptable
// is decided later, in KdfSpec::to_params.
std::optional<KdfSpec> kdf_spec_from_json(const Json& value) {
  if (!json_read::has_members(value, {"algorithm", "mCostKib", "tCost", "pCost"})) {
    return std::nullopt;
  }
  const auto* algorithm = json_read::text(value["algorithm"]);
  if (algorithm == nullptr || *algorithm != crypto::kdf::kArgon2idText) return std::nullopt;
  // This bound keeps the casts below from truncating: 4294967296 is refused instead of turning
  // into 0.
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  const auto m = json_read::unsigned_int(value["mCostKib"], kU32);
  const auto t = json_read::unsigned_int(value["tCost"], kU32);
  const auto p = json_read::unsigned_int(value["pCost"], kU32);
  if (!m || !t || !p) return std::nullopt;
  return KdfSpec{.m_cost_kib = static_cast<std::uint32_t>(*m),
                 .t_cost = static_cast<std::uint32_t>(*t),
                 .p_cost = static_cast<std::uint32_t>(*p)};
}

std::optional<PublicHeader> header_members(const Json& value) {
  // An unlisted member refuses the whole header, so adding a field to header_json also means
  // listing it here.
  if (!json_read::has_members(value,
                              {"formatVersion", "mode", "driveId", "createdAt", "kdf", "salt"},
                              {"chunkCount"})) {
    return std::nullopt;
  }
  const auto version =
      json_read::unsigned_int(value["formatVersion"], std::numeric_limits<std::uint16_t>::max());
  const auto* mode_text = json_read::text(value["mode"]);
  const auto mode = mode_text != nullptr ? mode_from_str(*mode_text) : std::nullopt;
  const auto drive_id = json_read::canonical_drive_id(value["driveId"]);
  const auto created_at = json_read::signed_int(value["createdAt"]);
  const auto kdf = kdf_spec_from_json(value["kdf"]);
  auto salt = json_read::base64url(value["salt"]);
  if (!version || !mode || !drive_id || !created_at || !kdf || !salt) return std::nullopt;

  PublicHeader header{.format_version = static_cast<std::uint16_t>(*version),
                      .mode = *mode,
                      .drive_id = *drive_id,
                      .created_at = *created_at,
                      .kdf = *kdf,
                      .salt = std::move(*salt)};
  // A null chunkCount counts as absent, but any other value must be an unsigned integer or the
  // header is refused.
  if (const auto it = value.find("chunkCount"); it != value.end() && !it->is_null()) {
    header.chunk_count = json_read::unsigned_int(*it, std::numeric_limits<std::uint64_t>::max());
    if (!header.chunk_count) return std::nullopt;
  }
  return header;
}

// Returns the bytes written, prefix included: 300 bytes of JSON count as 304 plus the magic. The
// sink is not flushed here.
Result<std::uint64_t> write_framed_json(ByteSink& out, std::string_view magic,
                                        const nlohmann::ordered_json& record) {
  std::string json;
  // dump throws when a string in the record is not valid UTF-8.
  try {
    json = record.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(DriveError::internal("backup:header_encode"));
  }
  // The same cap as in read_header, so a record too long to be read back is never written.
  if (json.size() > kMaxHeaderBytes) {
    return std::unexpected(DriveError::internal("backup:header_too_large"));
  }
  const auto length = wire::big_endian<4>(json.size());
  for (const ByteView part : {base::as_bytes(magic), ByteView(length), base::as_bytes(json)}) {
    TRY(map_error(write_all(out, part), write_error));
  }
  return magic.size() + length.size() + json.size();
}

}  // namespace

std::string_view as_str(BackupMode mode) { return kModeTexts[static_cast<std::size_t>(mode)]; }

std::optional<BackupMode> mode_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kModeTexts.size(); ++i) {
    if (kModeTexts[i] == text) return static_cast<BackupMode>(i);
  }
  return std::nullopt;
}

KdfSpec KdfSpec::from_params(const crypto::kdf::KdfParams& params) {
  return KdfSpec{.algorithm = params.algorithm,
                 .m_cost_kib = params.m_cost_kib,
                 .t_cost = params.t_cost,
                 .p_cost = params.p_cost};
}

// A rejection by check_params is replaced by one integrity code, since here the parameters come
// from a backup's header.
Result<crypto::kdf::KdfParams> KdfSpec::to_params() const {
  const crypto::kdf::KdfParams params{
      .algorithm = algorithm, .m_cost_kib = m_cost_kib, .t_cost = t_cost, .p_cost = p_cost};
  TRY(map_error(crypto::kdf::check_params(params), integrity("backup:kdf_params_rejected")));
  return params;
}

Result<void> PublicHeader::validate() const {
  if (format_version != kFormatVersion) return std::unexpected(integrity("backup:format_version"));
  if (salt.size() < kMinSaltBytes || salt.size() > kMaxSaltBytes) {
    return std::unexpected(integrity("backup:salt_length"));
  }
  // Called for its check alone; the converted parameters are dropped.
  TRY(kdf.to_params());
  // Metadata archives may leave the count out or state 0. The other modes must state it, and there
  // 0 is accepted.
  if (mode == BackupMode::kMetadata) {
    if (chunk_count.value_or(0) != 0) {
      return std::unexpected(integrity("backup:unexpected_chunk_count"));
    }
  } else if (!chunk_count) {
    return std::unexpected(integrity("backup:missing_chunk_count"));
  }
  if (chunk_count.value_or(0) > kMaxChunkCount) {
    return std::unexpected(integrity("backup:chunk_count_cap"));
  }
  return {};
}

DriveError integrity(std::string code) {
  return DriveError(ErrorKind::kBackupIntegrityFailed, std::move(code));
}

nlohmann::ordered_json kdf_spec_json(const KdfSpec& spec) {
  nlohmann::ordered_json out;
  out["algorithm"] = crypto::kdf::kArgon2idText;
  out["mCostKib"] = spec.m_cost_kib;
  out["tCost"] = spec.t_cost;
  out["pCost"] = spec.p_cost;
  return out;
}

// ordered_json keeps the order of insertion, so equal headers give equal text. An unset chunk
// count is left out, and header_members reads that back as unset.
nlohmann::ordered_json header_json(const PublicHeader& header) {
  nlohmann::ordered_json out;
  out["formatVersion"] = header.format_version;
  out["mode"] = as_str(header.mode);
  out["driveId"] = header.drive_id.to_string();
  out["createdAt"] = header.created_at;
  out["kdf"] = kdf_spec_json(header.kdf);
  out["salt"] = crypto::b64::encode(header.salt);
  if (header.chunk_count) out["chunkCount"] = *header.chunk_count;
  return out;
}

Result<PublicHeader> header_from_json(const nlohmann::json& value) {
  auto header = header_members(value);
  if (!header) return std::unexpected(integrity("backup:header_shape"));
  return std::move(*header);
}

Result<std::uint64_t> write_header(ByteSink& out, std::string_view magic,
                                   const PublicHeader& header) {
  return write_framed_json(out, magic, header_json(header));
}

// Frames a record that the caller has built, under the same cap and layout as write_header.
Result<std::uint64_t> write_header_file(ByteSink& file, std::string_view magic,
                                        const nlohmann::ordered_json& record) {
  return write_framed_json(file, magic, record);
}

// Takes the fields in the order write_framed_json puts them and leaves the source just behind the
// JSON. The result has the right shape but has not been validated.
Result<PublicHeader> read_header(ByteSource& in, std::string_view magic) {
  std::array<std::uint8_t, kMagicBytes> found{};
  TRY(wire::read_field(in, found, "backup:magic"));
  if (!std::ranges::equal(found, base::as_bytes(magic))) {
    return std::unexpected(integrity("backup:magic"));
  }
  std::array<std::uint8_t, 4> length_bytes{};
  TRY(wire::read_field(in, length_bytes, "backup:header_len"));
  const auto length = wire::read_big_endian(length_bytes);
  // Checked before the buffer is allocated, because a damaged length could otherwise ask for
  // almost 4 GiB.
  if (length == 0 || length > kMaxHeaderBytes) {
    return std::unexpected(integrity("backup:header_len_cap"));
  }
  Bytes json(length);
  TRY(wire::read_field(in, json, "backup:header"));
  const auto parsed = TRY(
      map_error(crypto::jsonguard::parse_hardened(
                    ByteView(json), {.max_bytes = kMaxHeaderBytes, .max_depth = kHeaderJsonDepth}),
                integrity("backup:header_json")));
  return header_from_json(parsed);
}

// Needs no key, as it stops after the header and opens no frame. A header returned from here has
// passed validate.
Result<PublicHeader> inspect_backup(const std::filesystem::path& path) {
  const auto open_failed = [](const IoFailure& failure) {
    return file_error("backup:open", failure);
  };
  auto file = TRY(map_error(File::open_read(path), open_failed));
  // Opening a folder for reading succeeds; report it as the open that cannot be used.
  const auto status = TRY(map_error(file.status(), open_failed));
  if (S_ISDIR(status.st_mode)) return std::unexpected(open_failed(IoFailure::from_errno(EISDIR)));
  auto header = TRY(read_header(file, kArchiveMagic));
  TRY(header.validate());
  return header;
}

}  // namespace tamblorix::backup::format
