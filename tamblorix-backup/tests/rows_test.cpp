/*
 * Checks that catalogue rows keep their exact values on the way out of a SQLite database, through
 * the archive's JSON form and into another database. A table spec supplies the column names and
 * the tail of the select; read_table turns it into rows, write_table inserts rows by the same
 * spec, and payload carries them in between. The first tests tie the spec list to the real schema
 * and its SQL, the next two run the full trip, and the last three pin the exact error of each
 * failure. Each test works in its own temporary databases.
 */
#include "tamblorix/backup/rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "catalogue_load.hpp"
#include "tamblorix/backup/deflate.hpp"
#include "tamblorix/backup/testing/drive_kit.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "test_support.hpp"

namespace tamblorix::backup::rows {
namespace {

using base::Bytes;
using contracts::error::ErrorKind;
using core::db::Db;
using format::DriveId;
using payload::Null;
using payload::Real;
using payload::SqlValue;
using testing::dump;
using testing::load;
using testing::TempDir;

const DriveId kDrive = *DriveId::parse("3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e");

// Reads the first column of every row. A failing query is recorded as a test failure with its SQL
// and yields an empty list, so the caller's comparison still runs.
std::vector<std::string> texts(Db& db, const std::string& sql) {
  auto rows = db.query_all(sql, core::db::column<std::string>(0));
  EXPECT_TRUE(rows) << sql;
  return rows.value_or(std::vector<std::string>{});
}

// The opened file already has the catalogue's tables: tests query and fill them without creating
// them, and add only tables of their own such as cells.
Db fresh_db(const TempDir& dir, std::string_view name) {
  return std::move(*Db::open(dir / std::string(name)));
}

TEST(TableList, MatchesTheCatalogueSchemaColumnForColumn) {
  TempDir dir;
  auto db = fresh_db(dir, "drive.sqlite3");
  std::set<std::string> dumped;
  for (const auto& spec : tables::kTables) {
    // ORDER BY cid gives the columns in declaration order, so the comparison catches a reordered
    // column as well as a missing or extra one.
    const auto columns = texts(
        db, "SELECT name FROM pragma_table_info('" + std::string(spec.name) + "') ORDER BY cid");
    EXPECT_EQ(columns, std::vector<std::string>(spec.columns.begin(), spec.columns.end()))
        << spec.name;
    dumped.insert(std::string(spec.name));
    // Compares addresses: find must hand back the entry of kTables itself, not an equal copy.
    EXPECT_EQ(tables::find(spec.name), &spec);
  }
  std::set<std::string> left_out;
  // A table added to the schema lands in left_out and fails this test until it is either given a
  // spec or named in the set below.
  for (const auto& name : texts(db, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
    if (!dumped.contains(name)) left_out.insert(name);
  }
  EXPECT_EQ(left_out,
            (std::set<std::string>{"providers", "transfers", "sync_journal", "conflicts"}));
  EXPECT_EQ(tables::find("providers"), nullptr);
}

TEST(TableList, BuildsItsQueries) {
  EXPECT_EQ(select_sql(tables::kTables[2]),
            "SELECT drive_id, domain, wrapped_key, rotated_at FROM domain_keys WHERE drive_id = "
            "?1 ORDER BY domain");
  // share_events has no drive_id of its own, so the drive is matched through the joined shares row
  // and every column carries the e prefix.
  EXPECT_EQ(select_sql(*tables::find("share_events")),
            "SELECT e.id, e.share_id, e.event_type, e.actor_device_id, e.details_encrypted, "
            "e.created_at, e.previous_event_hash, e.event_hash FROM share_events e JOIN shares s "
            "ON s.id = e.share_id WHERE s.drive_id = ?1 ORDER BY e.rowid");
  EXPECT_EQ(insert_sql(tables::kTables[2]),
            "INSERT INTO domain_keys (drive_id, domain, wrapped_key, rotated_at) VALUES "
            "(?1,?2,?3,?4)");
}

// A populated drive goes through every step of an archive's catalogue part and comes out as
// the same rows in an empty catalogue.
TEST(Rows, APopulatedDriveRoundTripsIntoAnEmptyCatalogue) {
  core::testing::UnlockedDrive drive;
  ASSERT_TRUE(testing::populate(drive.db(), drive.session(), drive.store(), drive.dir()));

  const auto tables = dump(drive.db(), drive.id());
  // An empty table would come through the round trip equal even if its rows could not be archived,
  // so each one must hold at least one row.
  for (const auto& table : tables) EXPECT_FALSE(table.rows.empty()) << table.table;
  // Of the settings only the sealed one is archived.
  ASSERT_EQ(tables[11].rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(tables[11].rows[0][1]), "device_identity");
  EXPECT_EQ(tables[3].rows.size(), 5u);  // root, Documents, notes.txt, photo.raw, Old

  const auto p =
      payload::Payload::create(format::BackupMode::kMetadata, drive.id(), 1767225600, 0, tables);
  ASSERT_TRUE(p);
  const auto json = payload::to_json(*p);
  ASSERT_TRUE(json);
  const auto inflated =
      format::decompress(*format::compress(base::as_bytes(*json)), format::kMaxPayloadJsonBytes);
  ASSERT_TRUE(inflated);
  const auto back = payload::from_json(testing::text_of(*inflated));
  ASSERT_TRUE(back) << back.error().detail();
  ASSERT_TRUE(back->verify());
  EXPECT_EQ(*back, *p);

  TempDir dir;
  auto restored = fresh_db(dir, "restored.sqlite3");
  // Loads the tables parsed back from JSON, not the ones first dumped, so the last comparison
  // covers the whole chain.
  const auto loaded = load(restored, back->tables);
  ASSERT_TRUE(loaded) << loaded.error().detail();
  EXPECT_EQ(dump(restored, drive.id()), tables);
}

TEST(Rows, CellsComeBackAsStoredThroughTheArchiveForm) {
  TempDir dir;
  static constexpr std::string_view kColumns[] = {"v"};
  // The table has no drive column, but read_table is still given a drive id; the condition uses ?1
  // and keeps every row. ORDER BY rowid returns the rows in insertion order, which the comparisons
  // below depend on.
  const tables::TableSpec spec{"cells", "", kColumns,
                               "FROM cells WHERE ?1 IS NOT NULL ORDER BY rowid"};
  Bytes all_bytes(256);
  for (std::size_t i = 0; i < all_bytes.size(); ++i) all_bytes[i] = static_cast<std::uint8_t>(i);
  // Pairs that are easily confused sit side by side: NULL and the text "null", an empty blob and
  // NULL. 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992, so the integer
  // cell comes back one too low if it ever passes through a double. The text with a NUL needs its
  // length of 8, or it would end after "with".
  const std::vector<Row> rows = {
      {Null{}},
      {std::string("null")},
      {Real{0.1}},
      {Real{5e-324}},
      {Real{1e308}},
      {Real{-0.0}},
      {Real{9007199254740993.0}},
      {std::int64_t{9007199254740993}},
      {std::numeric_limits<std::int64_t>::min()},
      {std::numeric_limits<std::int64_t>::max()},
      {std::string("\"quoted\" \\ back\\slash")},
      {std::string("\x01\x02\n\r\t\x1f\x7f")},
      {std::string("non-ASCII \xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 and \xe2\x80\xa8")},
      {std::string("with\0nul", 8)},
      {Bytes{}},
      {all_bytes},
  };
  auto source = fresh_db(dir, "a.sqlite3");
  auto target = fresh_db(dir, "b.sqlite3");
  // The column has no type, so SQLite stores each value as it was bound. A REAL column, for
  // example, would turn the integers into floating point.
  for (auto* db : {&source, &target}) ASSERT_TRUE(db->execute_batch("CREATE TABLE cells (v)"));
  ASSERT_EQ(write_table(source, spec, rows), rows.size());

  const auto dumped = read_table(source, spec, kDrive);
  ASSERT_TRUE(dumped) << dumped.error().detail();
  EXPECT_EQ(*dumped, rows);
  const auto json = payload::rows_json(*dumped);
  ASSERT_TRUE(json);
  const auto parsed = payload::from_json(*payload::to_json(*payload::Payload::create(
      format::BackupMode::kMetadata, kDrive, 0, 0, {{"cells", *dumped}})));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(write_table(target, spec, parsed->tables[0].rows), rows.size());
  EXPECT_EQ(read_table(target, spec, kDrive), rows);
  // As doubles, -0.0 and 0.0 compare equal, so the sign is checked on its own. Index 5 is the
  // sixth row, Real{-0.0}.
  EXPECT_TRUE(std::signbit(std::get<Real>((*read_table(target, spec, kDrive))[5][0]).value));
}

TEST(Rows, ValuesWithoutAnArchiveFormFailTheDump) {
  TempDir dir;
  static constexpr std::string_view kColumns[] = {"v"};
  const tables::TableSpec spec{"cells", "", kColumns,
                               "FROM cells WHERE ?1 IS NOT NULL ORDER BY rowid"};
  auto db = fresh_db(dir, "a.sqlite3");
  ASSERT_TRUE(db.execute_batch("CREATE TABLE cells (v)"));
  for (const auto& value :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    ASSERT_TRUE(db.execute_batch("DELETE FROM cells"));
    // The valid 1 comes first, so the read must fail as a whole instead of returning the rows
    // before the bad one.
    ASSERT_TRUE(db.execute("INSERT INTO cells VALUES (1), (?1)", value));
    EXPECT_EQ(read_table(db, spec, kDrive).error(),
              format::DriveError::drive_corrupt("backup:row_decode"));
  }
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 cannot continue one. The cast relabels the
  // blob as text without checking it.
  ASSERT_TRUE(
      db.execute_batch("DELETE FROM cells; INSERT INTO cells VALUES (CAST(x'c328' AS TEXT))"));
  EXPECT_EQ(read_table(db, spec, kDrive).error(),
            format::DriveError::drive_corrupt("backup:row_decode"));
}

TEST(Rows, DumpQueriesThatFailReportWhere) {
  TempDir dir;
  auto db = fresh_db(dir, "drive.sqlite3");
  static constexpr std::string_view kColumns[] = {"v"};
  // The error depends on when the query breaks: while it is prepared, on its first row, or on a
  // later one. The last two cases share the same overflow, but in the third the row holding 1 is
  // delivered first, which changes select_run into row_decode.
  const struct {
    std::string_view rest;
    format::DriveError error;
  } cases[] = {
      {"FROM no_such_table WHERE ?1 IS NOT NULL",
       format::DriveError::internal("backup:select_prepare")},
      // abs() of the smallest integer overflows when the row is computed.
      {"FROM (SELECT abs(-9223372036854775807 - 1) AS v) WHERE ?1 IS NOT NULL",
       format::DriveError::internal("backup:select_run")},
      {"FROM (SELECT 1 AS v UNION ALL SELECT abs(-9223372036854775807 - 1)) WHERE ?1 IS NOT NULL",
       format::DriveError::drive_corrupt("backup:row_decode")},
  };
  for (const auto& c : cases) {
    const tables::TableSpec spec{"probe", "", kColumns, c.rest};
    EXPECT_EQ(read_table(db, spec, kDrive).error(), c.error) << c.rest;
  }
  ASSERT_TRUE(db.execute_batch("DROP TABLE share_events"));
  EXPECT_EQ(read_table(db, *tables::find("share_events"), kDrive).error(),
            format::DriveError::internal("backup:select_prepare"));
}

TEST(Rows, InsertsThatCannotBeMadeReportTheTable) {
  TempDir dir;
  auto db = fresh_db(dir, "drive.sqlite3");
  const auto& drives = tables::kTables[tables::kDrivesTable];
  Row drive(drives.columns.size(), Null{});
  drive[0] = kDrive.to_string();
  drive[3] = std::int64_t{1};
  drive[4] = std::int64_t{1};
  // NULL where the schema's defaults would otherwise fill in: the cells are inserted as they are.
  auto short_row = drive;
  // One cell fewer than the spec has columns is refused as an integrity failure; the full-length
  // row after it passes that check and fails in the insert itself.
  short_row.pop_back();
  EXPECT_EQ(write_table(db, drives, {short_row}).error(),
            format::DriveError(ErrorKind::kBackupIntegrityFailed, "backup:row_arity:drives"));
  EXPECT_EQ(write_table(db, drives, {drive}).error(),
            format::DriveError(ErrorKind::kRestoreFailed, "restore:insert:drives"));

  static constexpr std::string_view kColumns[] = {"v"};
  const tables::TableSpec missing{"no_such_table", "", kColumns, ""};
  EXPECT_EQ(write_table(db, missing, {}), 0u);  // nothing to insert touches nothing
  // With one row to insert the statement has to be prepared, and only then does the absent table
  // show.
  EXPECT_EQ(write_table(db, missing, {{std::int64_t{1}}}).error(),
            format::DriveError::internal("backup:insert_prepare"));

  // A row that breaks a rule of the schema, and one that repeats a key.
  ASSERT_TRUE(db.execute_batch("CREATE TABLE one (v INTEGER PRIMARY KEY)"));
  const tables::TableSpec one{"one", "", kColumns, ""};
  EXPECT_EQ(write_table(db, one, {{std::int64_t{1}}, {std::int64_t{2}}}), 2u);
  // 3 goes in, then 1 collides with the key stored by the call before, so the failure comes after
  // a successful insert.
  EXPECT_EQ(write_table(db, one, {{std::int64_t{3}}, {std::int64_t{1}}}).error(),
            format::DriveError(ErrorKind::kRestoreFailed, "restore:insert:one"));
  // The rows before the failure stay, for the caller's transaction to roll back.
  EXPECT_EQ(texts(db, "SELECT CAST(v AS TEXT) FROM one ORDER BY v"),
            (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace tamblorix::backup::rows
