/*
 * Converts a backup payload to JSON text and back, and ties its tables together with a two-level
 * tree of BLAKE3 hashes. Stored rows and hashed rows go through the same encoder, so a payload
 * read back can be encoded again and must give the same bytes to match its hashes. When writing,
 * the tree is built from the rows first and the whole payload is encoded after it. When reading,
 * parsing settles only the JSON shape; verification is a separate step that the caller must run
 * before relying on the contents. Encoding failures surface as internal errors, refused input as
 * integrity errors.
 */
#include "tamblorix/backup/payload.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <nlohmann/json.hpp>

#include "json_read.hpp"
#include "tamblorix/backup/deflate.hpp"
#include "tamblorix/backup/labels.hpp"
#include "tamblorix/backup/tables.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "wire.hpp"

namespace tamblorix::backup::payload {
namespace {

using format::integrity;
using json_read::Json;
using OrderedJson = nlohmann::ordered_json;

// The JSON form of one cell, or nothing for a value that has none.
std::optional<OrderedJson> cell_json(const SqlValue& cell) {
  // Each cell but null becomes an object with one member whose key is the type tag, so an integer
  // 5 is {"i":5} and a real 5.0 is {"f":5.0}. Changing a tag or a number's form changes the hashed
  // text as well as the stored one, and cell_from_json must change with it.
  return std::visit(
      [](const auto& value) -> std::optional<OrderedJson> {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, Null>) {
          // This is the JSON string "null", not the JSON literal. A text cell holding the same
          // four letters is written {"s":"null"}, so the two cannot be confused on reading.
          return OrderedJson("null");
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return OrderedJson{{"i", value}};
        } else if constexpr (std::is_same_v<V, Real>) {
          // JSON has no infinity or NaN; the writer would put null, which reads back as no
          // number at all.
          if (!std::isfinite(value.value)) return std::nullopt;
          return OrderedJson{{"f", value.value}};
        } else if constexpr (std::is_same_v<V, std::string>) {
          // The JSON library throws on invalid UTF-8 when it dumps a string; testing here turns
          // such a cell into an ordinary failure of rows_json.
          if (!contracts::utf8::valid(value)) return std::nullopt;
          return OrderedJson{{"s", value}};
        } else {
          return OrderedJson{{"b", crypto::b64::encode(value)}};
        }
      },
      cell);
}

// The eight-byte length in front keeps neighbouring fields apart: "ab" then "c" and "a" then "bc"
// join to the same letters, but hash differently because the lengths 2, 1 and 1, 2 are hashed too.
void hash_length_prefixed(crypto::blake3::StreamingHasher& hasher, std::string_view bytes) {
  hasher.update(wire::big_endian<8>(bytes.size()));
  hasher.update(base::as_bytes(bytes));
}

// A JSON string or number in the compact form the payload uses.
template <class T>
std::string scalar(const T& value) {
  return OrderedJson(value).dump();
}

// The outer object is assembled by hand so that the text from rows_json goes in unchanged, exactly
// as it was hashed. Names and numbers still pass through scalar() for quoting and escaping, which
// can throw on a table name that is not valid UTF-8; to_json catches that.
Result<std::string> encode(const Payload& p) {
  std::string out = "{\"formatVersion\":" + scalar(p.format_version) +
                    ",\"mode\":" + scalar(format::as_str(p.mode)) +
                    ",\"driveId\":" + scalar(p.drive_id.to_string()) +
                    ",\"createdAt\":" + scalar(p.created_at) +
                    ",\"objectCount\":" + scalar(p.object_count) + ",\"tables\":[";
  for (std::size_t i = 0; i < p.tables.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"table\":" + scalar(p.tables[i].table) + ",\"rows\":";
    out += TRY(rows_json(p.tables[i].rows));
    out += '}';
  }
  out += "],\"integrityTree\":{\"perTable\":[";
  for (std::size_t i = 0; i < p.integrity_tree.per_table.size(); ++i) {
    const auto& entry = p.integrity_tree.per_table[i];
    if (i > 0) out += ',';
    out += "{\"table\":" + scalar(entry.table) + ",\"rowCount\":" + scalar(entry.row_count) +
           ",\"hash\":" + scalar(crypto::b64::encode(entry.hash)) + "}";
  }
  out += "],\"root\":" + scalar(crypto::b64::encode(p.integrity_tree.root)) + "}}";
  return out;
}

// Accepts just the forms cell_json writes. A bare string other than "null", an unknown tag or an
// object with two members, such as {"i":1,"s":"x"}, yields nothing.
std::optional<SqlValue> cell_from_json(const Json& value) {
  if (const auto* text = json_read::text(value)) {
    if (*text == "null") return Null{};
    return std::nullopt;
  }
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const auto member = value.begin();
  const std::string& tag = member.key();
  const Json& inner = member.value();
  if (tag == "i") {
    if (auto number = json_read::signed_int(inner)) return *number;
  } else if (tag == "f") {
    // Integer and real stay distinct: {"f":1} is refused here and {"i":1.0} above. The writer
    // prints a whole real with its fraction, 1.0, so its own output passes.
    if (inner.is_number_float()) return Real{inner.get<double>()};
  } else if (tag == "s") {
    if (const auto* text = json_read::text(inner)) return *text;
  } else if (tag == "b") {
    if (auto bytes = json_read::base64url(inner)) return std::move(*bytes);
  }
  return std::nullopt;
}

std::optional<TableRows> table_from_json(const Json& value) {
  // The member check has to come first: indexing a const JSON object by a key it lacks is
  // undefined in this library. The other readers below follow the same order.
  if (!json_read::has_members(value, {"table", "rows"})) return std::nullopt;
  const auto* name = json_read::text(value["table"]);
  const auto& rows = value["rows"];
  if (name == nullptr || !rows.is_array()) return std::nullopt;
  TableRows table{.table = *name, .rows = {}};
  table.rows.reserve(rows.size());
  for (const auto& row : rows) {
    if (!row.is_array()) return std::nullopt;
    Row cells;
    cells.reserve(row.size());
    for (const auto& cell : row) {
      auto parsed = cell_from_json(cell);
      if (!parsed) return std::nullopt;
      cells.push_back(std::move(*parsed));
    }
    table.rows.push_back(std::move(cells));
  }
  return table;
}

// The hash may have any length at this point; a wrong one is caught in verify(), where the
// comparison also covers the size.
std::optional<TableHash> table_hash_from_json(const Json& value) {
  if (!json_read::has_members(value, {"table", "rowCount", "hash"})) return std::nullopt;
  const auto* name = json_read::text(value["table"]);
  const auto row_count =
      json_read::unsigned_int(value["rowCount"], std::numeric_limits<std::uint64_t>::max());
  auto hash = json_read::base64url(value["hash"]);
  if (name == nullptr || !row_count || !hash) return std::nullopt;
  return TableHash{.table = *name, .row_count = *row_count, .hash = std::move(*hash)};
}

std::optional<IntegrityTree> tree_from_json(const Json& value) {
  if (!json_read::has_members(value, {"perTable", "root"})) return std::nullopt;
  const auto& per_table = value["perTable"];
  auto root = json_read::base64url(value["root"]);
  if (!per_table.is_array() || !root) return std::nullopt;
  IntegrityTree tree{.per_table = {}, .root = std::move(*root)};
  for (const auto& entry : per_table) {
    auto parsed = table_hash_from_json(entry);
    if (!parsed) return std::nullopt;
    tree.per_table.push_back(std::move(*parsed));
  }
  return tree;
}

// Gathers the scalar members and tests them together before any table is converted, so a malformed
// field costs no row parsing. One bad table, row or cell refuses the whole payload.
std::optional<Payload> payload_from_json(const Json& value) {
  if (!json_read::has_members(value, {"formatVersion", "mode", "driveId", "createdAt",
                                      "objectCount", "tables", "integrityTree"})) {
    return std::nullopt;
  }
  // The upper bound makes the later cast to 16 bits lossless: 65535 passes and 65536 is refused
  // instead of wrapping to 0. A version in range but not the current one parses, and is refused by
  // verify().
  const auto version =
      json_read::unsigned_int(value["formatVersion"], std::numeric_limits<std::uint16_t>::max());
  const auto* mode_text = json_read::text(value["mode"]);
  const auto mode = mode_text != nullptr ? format::mode_from_str(*mode_text) : std::nullopt;
  const auto drive_id = json_read::canonical_drive_id(value["driveId"]);
  const auto created_at = json_read::signed_int(value["createdAt"]);
  const auto object_count =
      json_read::unsigned_int(value["objectCount"], std::numeric_limits<std::uint64_t>::max());
  const auto& tables = value["tables"];
  auto tree = tree_from_json(value["integrityTree"]);
  if (!version || !mode || !drive_id || !created_at || !object_count || !tables.is_array() ||
      !tree) {
    return std::nullopt;
  }
  Payload payload{.format_version = static_cast<std::uint16_t>(*version),
                  .mode = *mode,
                  .drive_id = *drive_id,
                  .created_at = *created_at,
                  .object_count = *object_count,
                  .tables = {},
                  .integrity_tree = std::move(*tree)};
  for (const auto& table : tables) {
    auto parsed = table_from_json(table);
    if (!parsed) return std::nullopt;
    payload.tables.push_back(std::move(*parsed));
  }
  return payload;
}

}  // namespace

// Compares bit patterns, so 0.0 and -0.0 differ, as their JSON texts do, and a NaN equals another
// with the same bits.
bool operator==(Real a, Real b) {
  return std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}

// Produces the text that both table_hash and the stored payload use. A row holding null and the
// integer 5 gives [["null",{"i":5}]], and no rows at all give []. One cell without a JSON form
// fails the whole call.
Result<std::string> rows_json(const std::vector<Row>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const auto& row : rows) {
    OrderedJson cells = OrderedJson::array();
    for (const auto& cell : row) {
      auto json = cell_json(cell);
      if (!json) return std::unexpected(DriveError::internal("backup:canonical_rows"));
      cells.push_back(std::move(*json));
    }
    out.push_back(std::move(cells));
  }
  try {
    return out.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(DriveError::internal("backup:canonical_rows"));
  }
}

// The order of the fields is part of the hash: purpose label, name, row count, rows text. The
// count needs no length prefix because it always takes eight bytes. The label separates these
// hashes from the root hash.
Digest table_hash(std::string_view name, std::string_view rows_json, std::uint64_t row_count) {
  crypto::blake3::StreamingHasher hasher;
  hash_length_prefixed(hasher, labels::kTableHashPurpose);
  hash_length_prefixed(hasher, name);
  hasher.update(wire::big_endian<8>(row_count));
  hash_length_prefixed(hasher, rows_json);
  return hasher.finalize();
}

// Covers each table's name, count and hash in list order, so swapping two entries changes the
// root. The hash gets a length prefix because an entry read from JSON can carry one of any size.
Digest root_hash(const std::vector<TableHash>& per_table) {
  crypto::blake3::StreamingHasher hasher;
  hash_length_prefixed(hasher, labels::kRootHashPurpose);
  for (const auto& entry : per_table) {
    hash_length_prefixed(hasher, entry.table);
    hasher.update(wire::big_endian<8>(entry.row_count));
    hasher.update(wire::big_endian<8>(entry.hash.size()));
    hasher.update(entry.hash);
  }
  return hasher.finalize();
}

// Keeps the order of `tables`, which therefore decides the root. An empty table still gets an
// entry, with count 0 and the hash of the text [].
Result<IntegrityTree> IntegrityTree::build(const std::vector<TableRows>& tables) {
  IntegrityTree tree;
  for (const auto& table : tables) {
    const auto json = TRY(rows_json(table.rows));
    const auto hash = table_hash(table.table, json, table.rows.size());
    tree.per_table.push_back(TableHash{.table = table.table,
                                       .row_count = table.rows.size(),
                                       .hash = Bytes(hash.begin(), hash.end())});
  }
  const auto root = root_hash(tree.per_table);
  tree.root.assign(root.begin(), root.end());
  return tree;
}

Result<Payload> Payload::create(BackupMode mode, const DriveId& drive_id, std::int64_t created_at,
                                std::uint64_t object_count, std::vector<TableRows> tables) {
  // The tree must be finished before `tables` is moved into the payload below. Table set, order
  // and arity are not checked here; that is left to verify().
  auto tree = TRY(IntegrityTree::build(tables));
  return Payload{.format_version = kPayloadFormatVersion,
                 .mode = mode,
                 .drive_id = drive_id,
                 .created_at = created_at,
                 .object_count = object_count,
                 .tables = std::move(tables),
                 .integrity_tree = std::move(tree)};
}

// The pointer refers into this payload and lasts only as long as `tables` stays unchanged. Null
// means there is no such table, while a table without rows gives a pointer to an empty vector.
const std::vector<Row>* Payload::rows(std::string_view table) const {
  for (const auto& entry : tables) {
    if (entry.table == table) return &entry.rows;
  }
  return nullptr;
}

// Checks run from structure to content, and the later ones lean on the earlier: equal table and
// tree sizes let the second loop index both lists by `j`, and the fixed table order lets the
// drives table be found by its position.
Result<void> Payload::verify() const {
  const auto fail = [](std::string code) { return std::unexpected(integrity(std::move(code))); };
  if (format_version != kPayloadFormatVersion) return fail("backup:payload_version");
  if (tables.size() != tables::kTables.size()) return fail("backup:table_set");
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const auto& spec = tables::kTables[i];
    if (tables[i].table != spec.name) return fail("backup:table_order");
    for (const auto& row : tables[i].rows) {
      if (row.size() != spec.columns.size()) {
        return fail("backup:row_arity:" + std::string(spec.name));
      }
    }
  }
  const auto& per_table = integrity_tree.per_table;
  if (per_table.size() != tables::kTables.size()) return fail("backup:integrity_tree_shape");
  for (std::size_t j = 0; j < per_table.size(); ++j) {
    const auto& table = tables[j];
    if (per_table[j].table != table.table) return fail("backup:integrity_tree_order");
    if (per_table[j].row_count != table.rows.size()) return fail("backup:row_count:" + table.table);
    // Encodes the parsed rows afresh rather than hashing the received text, so whitespace in the
    // received JSON has no effect while a changed cell value does.
    const auto json = rows_json(table.rows);
    if (!json) return fail("backup:table_hash:" + table.table);
    const auto hash = table_hash(table.table, *json, per_table[j].row_count);
    if (!std::ranges::equal(per_table[j].hash, hash))
      return fail("backup:table_hash:" + table.table);
  }
  // The tree's entries have matched the tables by now, so this ties the stored root to the actual
  // rows too.
  if (!std::ranges::equal(integrity_tree.root, root_hash(per_table))) {
    return fail("backup:integrity_root");
  }
  const auto& drives = tables[tables::kDrivesTable].rows;
  if (drives.size() != 1) return fail("backup:drive_row_count");
  // The arity check above has already fixed this row's length to the table's column count, which
  // front() depends on.
  const auto* id = std::get_if<std::string>(&drives.front().front());
  if (id == nullptr) return fail("backup:drive_row_id");
  // The row must name the drive in the very text every other row refers to it by.
  if (*id != drive_id.to_string()) return fail("backup:drive_row_mismatch");
  return {};
}

Result<std::string> to_json(const Payload& payload) {
  try {
    auto json = encode(payload);
    if (!json) return std::unexpected(DriveError::internal("backup:payload_encode"));
    return json;
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(DriveError::internal("backup:payload_encode"));
  }
}

// Limits size and nesting depth while parsing, then converts. Success means the shape is right and
// no more: hashes, counts and table order are still unchecked until the caller runs verify().
Result<Payload> from_json(std::string_view json) {
  const auto parsed = TRY(map_error(
      crypto::jsonguard::parse_hardened(
          json, {.max_bytes = format::kMaxPayloadJsonBytes, .max_depth = kPayloadJsonDepth}),
      integrity("backup:payload_shape")));
  auto payload = payload_from_json(parsed);
  if (!payload) return std::unexpected(integrity("backup:payload_shape"));
  return std::move(*payload);
}

}  // namespace tamblorix::backup::payload
