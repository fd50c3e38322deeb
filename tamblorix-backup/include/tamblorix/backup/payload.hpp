#pragma once

// The catalogue part of an archive: one drive's rows of the twelve tables, each cell typed by
// its SQLite storage class, and an integrity tree of BLAKE3 hashes over every table and over
// all of them. It travels as compact JSON:
//
//   {"formatVersion":1,"mode":..,"driveId":..,"createdAt":..,"objectCount":..,
//    "tables":[{"table":"drives","rows":[[cell,...],...]},...],
//    "integrityTree":{"perTable":[{"table":..,"rowCount":..,"hash":b64},...],"root":b64}}
//
// A cell is "null" (the JSON string), {"i":int64}, {"f":double}, {"s":text} or {"b":base64url}.
// One serializer (rows_json) writes the rows both into the payload and into the table hash, so
// rows read back and written again give the bytes that were hashed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamblorix/backup/format.hpp"
#include "tamblorix/base/bytes.hpp"

namespace tamblorix::backup::payload {

using base::Bytes;
using format::BackupMode;
using format::DriveError;
using format::DriveId;
using format::Result;

inline constexpr std::uint16_t kPayloadFormatVersion = 1;
inline constexpr std::size_t kHashBytes = 32;
using Digest = std::array<std::uint8_t, kHashBytes>;
// The nesting the payload reader accepts; a payload needs six levels.
inline constexpr std::uint64_t kPayloadJsonDepth = 128;

// A NULL cell.
struct Null {
  friend bool operator==(Null, Null) = default;
};
// A REAL cell. Cells compare by their bits, so -0.0 and 0.0 differ as they do in the archive.
struct Real {
  double value = 0;
  friend bool operator==(Real a, Real b);
};
// One cell, in the form of the storage class it was read with: NULL, INTEGER, REAL, TEXT
// (valid UTF-8), BLOB.
using SqlValue = std::variant<Null, std::int64_t, Real, std::string, Bytes>;
using Row = std::vector<SqlValue>;

struct TableRows {
  std::string table;
  std::vector<Row> rows;

  friend bool operator==(const TableRows&, const TableRows&) = default;
};

struct TableHash {
  std::string table;
  std::uint64_t row_count = 0;
  Bytes hash;  // 32 bytes when written; a read one may have any length and fails verify

  friend bool operator==(const TableHash&, const TableHash&) = default;
};

struct IntegrityTree {
  std::vector<TableHash> per_table;
  Bytes root;

  // One TableHash per table, in order, with its row count, and the root over them. Fails as
  // rows_json does.
  [[nodiscard]] static Result<IntegrityTree> build(const std::vector<TableRows>& tables);

  friend bool operator==(const IntegrityTree&, const IntegrityTree&) = default;
};

// The compact JSON of a table's "rows" member: "[]" for none. A REAL that is not finite or a
// TEXT that is not UTF-8 has no faithful JSON form: internal "backup:canonical_rows".
[[nodiscard]] Result<std::string> rows_json(const std::vector<Row>& rows);

// BLAKE3 over: u64 31 | table-hash label | u64 name length | name | u64 row count | u64 JSON
// length | rows JSON (all integers big-endian).
[[nodiscard]] Digest table_hash(std::string_view name, std::string_view rows_json,
                                std::uint64_t row_count);
// BLAKE3 over: u64 30 | root label | then per entry: u64 name length | name | u64 row count |
// u64 hash length | hash.
[[nodiscard]] Digest root_hash(const std::vector<TableHash>& per_table);

struct Payload {
  std::uint16_t format_version = kPayloadFormatVersion;
  BackupMode mode = BackupMode::kMetadata;
  // Read only from its canonical text (see format::PublicHeader).
  DriveId drive_id{};
  std::int64_t created_at = 0;
  std::uint64_t object_count = 0;
  std::vector<TableRows> tables;
  IntegrityTree integrity_tree;

  // A payload of format version 1 with its integrity tree; fails with internal
  // "backup:canonical_rows" when a table's rows have no JSON form.
  [[nodiscard]] static Result<Payload> create(BackupMode mode, const DriveId& drive_id,
                                              std::int64_t created_at, std::uint64_t object_count,
                                              std::vector<TableRows> tables);

  // The rows of the named table, or nothing when the payload has no such table.
  [[nodiscard]] const std::vector<Row>* rows(std::string_view table) const;

  // backup_integrity_failed with the code of the first check that fails, in this order:
  // "backup:payload_version", "backup:table_set", "backup:table_order" / "backup:row_arity:<t>",
  // "backup:integrity_tree_shape", "backup:integrity_tree_order" / "backup:row_count:<t>" /
  // "backup:table_hash:<t>", "backup:integrity_root", "backup:drive_row_count",
  // "backup:drive_row_id", "backup:drive_row_mismatch".
  [[nodiscard]] Result<void> verify() const;

  friend bool operator==(const Payload&, const Payload&) = default;
};

// The payload's compact JSON; fails with internal "backup:payload_encode".
[[nodiscard]] Result<std::string> to_json(const Payload& payload);

// Reads a payload: nesting up to 128, nothing but whitespace after the value, every record with
// exactly its members of their JSON types, integers without fraction, exponent or "-0" and
// within range, a canonical drive id, strict base64url. Anything else is
// backup_integrity_failed "backup:payload_shape". Does not verify.
[[nodiscard]] Result<Payload> from_json(std::string_view json);

}  // namespace tamblorix::backup::payload
