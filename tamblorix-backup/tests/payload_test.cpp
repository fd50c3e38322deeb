/*
 * Takes table rows through their whole path: to JSON cells, to table hashes and a root hash, into
 * a payload, out as text and back through the reader. The tests start from one small sample set of
 * tables and change it at a chosen point. A change made before Payload::create is covered by the
 * hashes, while one made afterwards contradicts them, and that decides which check of verify
 * answers. from_json judges the form of the text alone; whether hashes, counts and the drives row
 * agree is left to verify, so a text can be read and still fail there.
 */
#include "tamblorix/backup/payload.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tamblorix/backup/tables.hpp"
#include "test_support.hpp"

namespace tamblorix::backup::payload {
namespace {

const DriveId kDrive = *DriveId::parse("3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e");

// Pads with Null up to the table's column count, so that the row passes the arity check of verify.
// first_cells must not be longer than that, because row[i] is not bounds-checked.
Row row_of(const tables::TableSpec& spec, std::vector<SqlValue> first_cells) {
  Row row(spec.columns.size(), Null{});
  for (std::size_t i = 0; i < first_cells.size(); ++i) row[i] = std::move(first_cells[i]);
  return row;
}

// Makes one entry per known table in the order of kTables, since verify checks both the set and
// the order. The tests rely on the positions: 0 is drives, 1 is the empty key_envelopes, 3 is
// nodes with two rows and 11 is drive_settings.
std::vector<TableRows> sample_tables() {
  std::vector<TableRows> tables;
  for (const auto& spec : tables::kTables) tables.push_back({std::string(spec.name), {}});
  // The id must be the text form of the payload's own drive, or verify refuses the row.
  tables[0].rows.push_back(row_of(tables::kTables[0], {kDrive.to_string(), std::int64_t{1}}));
  tables[3].rows.push_back(row_of(
      tables::kTables[3],
      {std::string("node-a"), kDrive.to_string(), Null{}, std::string("folder"), Bytes{1, 2, 3}}));
  tables[3].rows.push_back(row_of(tables::kTables[3], {std::string("node-b")}));
  tables[11].rows.push_back(row_of(tables::kTables[11], {kDrive.to_string(), std::string("k"),
                                                         Null{}, Bytes{9}, std::int64_t{5}}));
  return tables;
}

Payload sample() {
  return *Payload::create(BackupMode::kComplete, kDrive, 1767225600, 3, sample_tables());
}

// Gives "ok" or the error's detail, so that success and failure can be compared as plain text.
std::string verify_code(const Payload& p) {
  const auto done = p.verify();
  return done ? "ok" : done.error().detail();
}

TEST(Cells, EachStorageClassHasItsJsonForm) {
  // A null cell is the bare string "null", while text is wrapped in an object, so the two cannot
  // be confused. Bytes are unpadded URL-safe base64: 0xfb 0xff splits into the six-bit values 62,
  // 63 and 60, written "-_8".
  const std::vector<Row> rows = {{Null{}, std::string("null"), std::int64_t{-5}, Real{0.5},
                                  std::string("a\"b"), Bytes{0xfb, 0xff}},
                                 {}};
  EXPECT_EQ(
      *rows_json(rows),
      "[[\"null\",{\"s\":\"null\"},{\"i\":-5},{\"f\":0.5},{\"s\":\"a\\\"b\"},{\"b\":\"-_8\"}],[]]");
  EXPECT_EQ(*rows_json({}), "[]");
}

TEST(Cells, TheNullCellAndTheTextNullHashApart) {
  const auto null_json = *rows_json({{Null{}}});
  const auto text_json = *rows_json({{std::string("null")}});
  EXPECT_NE(null_json, text_json);
  // Name and row count are the same on both sides, so only the cell's form can make the hashes
  // differ.
  EXPECT_NE(table_hash("t", null_json, 1), table_hash("t", text_json, 1));
}

TEST(Cells, ValuesWithoutAFaithfulJsonFormAreRefused) {
  // JSON has no number for the infinities or NaN, and "\xc3" begins a two-byte UTF-8 sequence that
  // never continues.
  for (const auto& cell :
       {SqlValue(Real{std::numeric_limits<double>::infinity()}),
        SqlValue(Real{-std::numeric_limits<double>::infinity()}),
        SqlValue(Real{std::numeric_limits<double>::quiet_NaN()}), SqlValue(std::string("\xc3"))}) {
    EXPECT_EQ(rows_json({{cell}}).error(), DriveError::internal("backup:canonical_rows"));
    auto tables = sample_tables();
    // Puts the cell into a Null place of the second nodes row. create has to encode the rows to
    // hash them, so it fails with the same code and no payload comes about.
    tables[3].rows[1][6] = cell;
    EXPECT_EQ(Payload::create(BackupMode::kComplete, kDrive, 0, 0, std::move(tables)).error(),
              DriveError::internal("backup:canonical_rows"));
  }
}

// Cells that stress the number and string forms come back bit for bit, and written again give
// the very bytes that were hashed.
TEST(Cells, RoundTripThroughThePayloadExactly) {
  Bytes all_bytes(256);
  for (std::size_t i = 0; i < all_bytes.size(); ++i) all_bytes[i] = static_cast<std::uint8_t>(i);
  // The doubles include the smallest subnormal, both zeros and 2^53 + 1, which no double can hold.
  // The same number as an integer must stay exact, so integers may not pass through a double on
  // the way. The strings cover escapes, control characters, multi-byte UTF-8 and an embedded zero
  // byte, whose length of 10 is given because a plain literal would end at "nul".
  const Row cells = {Real{0.1},
                     Real{5e-324},
                     Real{1e308},
                     Real{-0.0},
                     Real{0.0},
                     Real{9007199254740993.0},
                     Real{-1.5e-7},
                     std::int64_t{9007199254740993},
                     std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(),
                     std::int64_t{0},
                     std::int64_t{-1},
                     std::string("quote \" backslash \\ slash /"),
                     std::string("\x01\x1f\n\t\x7f"),
                     std::string("caf\xc3\xa9 \xf0\x9f\x98\x80"),
                     std::string("line\xe2\x80\xa8sep"),
                     std::string("nul\0inside", 10),
                     std::string(),
                     Bytes{},
                     all_bytes,
                     Null{}};
  auto tables = sample_tables();
  tables[3].rows.push_back(cells);  // the arity does not matter to the round trip
  // The creation time of -1 also shows that a negative time survives the round trip.
  const auto p = *Payload::create(BackupMode::kFolder, kDrive, -1, 0, std::move(tables));
  const auto json = *to_json(p);
  const auto back = from_json(json);
  ASSERT_TRUE(back) << back.error().detail();
  EXPECT_EQ(*back, p);
  // Equal values are not enough: the hashes cover the written text, so writing again must give
  // identical bytes.
  EXPECT_EQ(*to_json(*back), json);
  EXPECT_EQ(*rows_json(back->tables[3].rows), *rows_json(p.tables[3].rows));
  // -0.0 stays negative, the nearest double of 2^53+1 stays that double.
  const auto& read = back->tables[3].rows.back();
  // Comparing plain doubles with == treats -0.0 and 0.0 as equal, so the sign is looked at by
  // itself.
  EXPECT_TRUE(std::signbit(std::get<Real>(read[3]).value));
  EXPECT_EQ(std::get<Real>(read[5]).value, 9007199254740992.0);
  EXPECT_EQ(std::get<std::int64_t>(read[7]), 9007199254740993);
}

TEST(Payload, CarriesEachTablesRowsAsTheHashedBytes) {
  const auto p = sample();
  const auto json = *to_json(p);
  for (std::size_t i = 0; i < p.tables.size(); ++i) {
    const auto rows = *rows_json(p.tables[i].rows);
    // The entry is built by hand around the rows_json text. Finding it unchanged in the payload
    // shows that the stored rows are the same bytes that table_hash gets below.
    const auto entry = "{\"table\":\"" + p.tables[i].table + "\",\"rows\":" + rows + "}";
    EXPECT_NE(json.find(entry), std::string::npos) << p.tables[i].table;
    const auto hash = table_hash(p.tables[i].table, rows, p.tables[i].rows.size());
    EXPECT_EQ(p.integrity_tree.per_table[i].hash, Bytes(hash.begin(), hash.end()));
  }
  // Pins the order of the leading fields and the start of the drives row, which a search for
  // single entries would not notice.
  EXPECT_TRUE(json.starts_with(
      "{\"formatVersion\":1,\"mode\":\"complete\",\"driveId\":\"3f2b8c1d-5e6a-4b7c-8d9e-"
      "0f1a2b3c4d5e\",\"createdAt\":1767225600,\"objectCount\":3,\"tables\":[{\"table\":"
      "\"drives\",\"rows\":[[{\"s\":\"3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e\"},{\"i\":1},\"null\","))
      << json;
  // An empty table is "rows":[] hashed as "[]" with a row count of 0.
  EXPECT_NE(json.find("{\"table\":\"key_envelopes\",\"rows\":[]}"), std::string::npos);
  const auto empty = table_hash("key_envelopes", "[]", 0);
  EXPECT_EQ(p.integrity_tree.per_table[1].hash, Bytes(empty.begin(), empty.end()));
  EXPECT_EQ(p.integrity_tree.per_table[1].row_count, 0u);
  // rows returns a pointer to the payload's own rows, not a copy, and null for a table the payload
  // does not have.
  EXPECT_EQ(p.rows("nodes"), &p.tables[3].rows);
  EXPECT_EQ(p.rows("providers"), nullptr);
  EXPECT_EQ(verify_code(p), "ok");
}

TEST(Payload, VerifyStopsAtTheFirstFailedCheck) {
  using Change = std::function<void(Payload&)>;
  // Changes the tables before create, so counts, hashes and root all fit the changed rows. Only
  // then does verify get as far as the checks on the drives row; the same change to a finished
  // payload would stop at a table hash.
  const auto rebuilt = [](auto change_tables) {
    auto tables = sample_tables();
    change_tables(tables);
    return *Payload::create(BackupMode::kComplete, kDrive, 0, 0, std::move(tables));
  };
  // Many changes break several rules at once, and the expected code shows which check comes first.
  // A cell removed from drives also alters its hash, yet the arity is reported; a changed row
  // count also alters the root, yet the count is reported. Reordering the checks in verify would
  // therefore change these results.
  const struct {
    const char* what;
    Change change;
    std::string_view code;
  } cases[] = {
      {"version 2", [](Payload& p) { p.format_version = 2; }, "backup:payload_version"},
      {"version and set", [](Payload& p) { p.format_version = 0, p.tables.pop_back(); },
       "backup:payload_version"},
      {"eleven tables", [](Payload& p) { p.tables.pop_back(); }, "backup:table_set"},
      {"thirteen tables",
       [](Payload& p) {
         p.tables.push_back({"providers", {}});
       },
       "backup:table_set"},
      {"two tables exchanged", [](Payload& p) { std::swap(p.tables[4], p.tables[5]); },
       "backup:table_order"},
      {"fifteen cells in drives", [](Payload& p) { p.tables[0].rows[0].pop_back(); },
       "backup:row_arity:drives"},
      {"a cell too many in settings", [](Payload& p) { p.tables[11].rows[0].push_back(Null{}); },
       "backup:row_arity:drive_settings"},
      {"eleven hashes", [](Payload& p) { p.integrity_tree.per_table.pop_back(); },
       "backup:integrity_tree_shape"},
      {"hashes exchanged",
       [](Payload& p) { std::swap(p.integrity_tree.per_table[1], p.integrity_tree.per_table[2]); },
       "backup:integrity_tree_order"},
      {"a row count changed", [](Payload& p) { p.integrity_tree.per_table[3].row_count = 3; },
       "backup:row_count:nodes"},
      {"a nodes cell changed", [](Payload& p) { p.tables[3].rows[0][3] = std::string("file"); },
       "backup:table_hash:nodes"},
      {"a short hash", [](Payload& p) { p.integrity_tree.per_table[5].hash.pop_back(); },
       "backup:table_hash:file_chunks"},
      {"the root changed", [](Payload& p) { p.integrity_tree.root[0] ^= 1; },
       "backup:integrity_root"},
      {"a short root", [](Payload& p) { p.integrity_tree.root.pop_back(); },
       "backup:integrity_root"},
      {"no drives row", [&](Payload& p) { p = rebuilt([](auto& t) { t[0].rows.clear(); }); },
       "backup:drive_row_count"},
      {"two drives rows",
       [&](Payload& p) { p = rebuilt([](auto& t) { t[0].rows.push_back(t[0].rows[0]); }); },
       "backup:drive_row_count"},
      {"a drives id that is not text",
       [&](Payload& p) { p = rebuilt([](auto& t) { t[0].rows[0][0] = std::int64_t{7}; }); },
       "backup:drive_row_id"},
      {"another drive's row",
       [&](Payload& p) {
         p = rebuilt([](auto& t) {
           t[0].rows[0][0] = std::string("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
         });
       },
       "backup:drive_row_mismatch"},
      {"the drive's id in another form",
       [&](Payload& p) {
         // This is the same id in capitals. The row's text itself must match, so an equal id
         // written differently is refused.
         p = rebuilt([](auto& t) {
           t[0].rows[0][0] = std::string("3F2B8C1D-5E6A-4B7C-8D9E-0F1A2B3C4D5E");
         });
       },
       "backup:drive_row_mismatch"},
      {"a drives id that is no id",
       [&](Payload& p) { p = rebuilt([](auto& t) { t[0].rows[0][0] = std::string("x"); }); },
       "backup:drive_row_mismatch"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh sample, so that no change carries over into the next.
    auto p = sample();
    c.change(p);
    EXPECT_EQ(verify_code(p), c.code) << c.what;
  }
}

// The text with `from` replaced once by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Only the first match is replaced: the drive id is changed in the driveId field and not in the
  // drives row, and "rows":[] is that of key_envelopes. A missing `from` fails the test, since
  // unchanged text would test nothing.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Payload, ReadingRefusesAnythingButItsOwnShape) {
  const auto json = *to_json(sample());
  const auto cell = [&](std::string_view form) {
    return replaced(json, "{\"i\":1}", form);  // the drives row's version cell
  };
  // Accepted texts need only the right form: {"i":-1} is read although the table hash no longer
  // fits. Integers must be plain and within 64 bits, so -9223372036854775808 passes while
  // 9223372036854775808 is one too large. "i" refuses -0, but "f" takes -0.0 and insists on a
  // fraction, which keeps 1 and 1.0 apart. For the single byte 1, "AQ" is read and the padded
  // "AQ==" is not. White space may follow the text, other characters may not.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {json, true},
      {json + " \n\t", true},
      {replaced(json, "\"objectCount\":3,", "\"objectCount\":3,\"extra\":0,"), false},
      {replaced(json, "\"objectCount\":3,", ""), false},
      {replaced(json, "\"objectCount\":3", "\"objectCount\":3.0"), false},
      {replaced(json, "\"objectCount\":3", "\"objectCount\":-0"), false},
      {replaced(json, "\"createdAt\":1767225600", "\"createdAt\":-0"), false},
      {replaced(json, "3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e",
                "3F2B8C1D-5E6A-4B7C-8D9E-0F1A2B3C4D5E"),
       false},
      {replaced(json, "\"complete\"", "\"full\""), false},
      {replaced(json, "\"rowCount\":1", "\"rowCount\":1e0"), false},
      {replaced(json, "\"rows\":[]", "\"rows\":{}"), false},
      {replaced(json, "\"rows\":[]", "\"rows\":[{}]"), false},
      {replaced(json, "{\"table\":\"drives\",", "{\"table\":\"drives\",\"x\":1,"), false},
      {replaced(json, "],\"root\"", "],\"x\":1,\"root\""), false},
      {cell("{\"i\":-1}"), true},
      {cell("{\"i\":1.0}"), false},
      {cell("{\"i\":-0}"), false},
      {cell("{\"i\":9223372036854775808}"), false},
      {cell("{\"i\":-9223372036854775808}"), true},
      {cell("{\"f\":1.0}"), true},
      {cell("{\"f\":-0.0}"), true},
      {cell("{\"f\":1}"), false},
      {cell("{\"f\":null}"), false},
      {cell("{\"s\":1}"), false},
      {cell("{\"b\":\"AQ==\"}"), false},
      {cell("{\"b\":\"AQ\"}"), true},
      {cell("{\"x\":1}"), false},
      {cell("{}"), false},
      {cell("{\"i\":1,\"s\":\"x\"}"), false},
      {cell("\"NULL\""), false},
      {cell("null"), false},
      {cell("1"), false},
      {cell("[]"), false},
      // Read by the guarded parser: duplicates, nesting past 128 and trailing text.
      {replaced(json, "\"objectCount\":3", "\"objectCount\":3,\"objectCount\":3"), false},
      {replaced(json, "\"rows\":[]",
                "\"rows\":[" + std::string(130, '[') + std::string(130, ']') + "]"),
       false},
      {json + "x", false},
  };
  for (const auto& c : cases) {
    const auto read = from_json(c.text);
    EXPECT_EQ(read.has_value(), c.accepted) << c.text.substr(0, 200);
    // Every refusal carries the same code, whichever rule the text broke.
    if (!read) {
      EXPECT_EQ(read.error().detail(), "backup:payload_shape");
    }
  }
}

TEST(IntegrityTree, RootCoversNamesCountsAndHashesInOrder) {
  const auto tree = *IntegrityTree::build(sample_tables());
  ASSERT_EQ(tree.per_table.size(), 12u);
  const auto root = root_hash(tree.per_table);
  EXPECT_EQ(tree.root, Bytes(root.begin(), root.end()));
  // Each copy differs from the tree in one respect only: a name, a row count, or the order of two
  // entries. The hashes themselves stay as they were, so a root computed from the hashes alone
  // would miss the first two changes.
  auto renamed = tree.per_table;
  renamed[2].table = "domain_key";
  auto recounted = tree.per_table;
  recounted[2].row_count = 1;
  auto reordered = tree.per_table;
  std::swap(reordered[1], reordered[2]);
  for (const auto& other : {renamed, recounted, reordered}) EXPECT_NE(root_hash(other), root);
}

}  // namespace
}  // namespace tamblorix::backup::payload
