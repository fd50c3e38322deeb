/*
 * Exercises the SQLite catalogue layer end to end: opening and migrating a file, running
 * statements, decoding rows, transactions, and turning engine failures into drive errors. The
 * first tests work on files in temporary folders, often using a raw SQLite connection to prepare
 * or inspect a file without going through `Db`. That raw connection is kept in a narrow scope or a
 * temporary wherever the file must be closed before `Db::open` runs. The later `DbStatements`
 * tests share a fixture that supplies an open catalogue and helpers to fill it. Failures are
 * checked by their detail text, so the number after `db:sqlite:` is part of what these tests pin
 * down.
 */
#include "tamblorix/core/db.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tamblorix/base/posix.hpp"
#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::error::ErrorKind;
using testing::CatalogueTest;
using testing::LogCapture;
using testing::TempDir;

// A raw connection, for preparing files the way another build (or damage) would leave them.
class RawFile {
 public:
  // Creates the file when it is missing, as `sqlite3_open` does by default. The check is an EXPECT
  // because the ASSERT macros return from the enclosing function, which a constructor does not
  // allow.
  explicit RawFile(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &handle_), SQLITE_OK);
  }
  // The destructor closes the handle, so a copy would close the same connection twice.
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  // Closing a null handle does nothing. `sqlite3_close` refuses to close while a statement is
  // still open, which is why `texts` finalizes its statement before returning.
  ~RawFile() { sqlite3_close(handle_); }

  // Runs every statement in `sql`, split at semicolons, so a test can create, fill and stamp a
  // file in one call.
  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    // SQLite allocates the message, so it must go back through `sqlite3_free`, which accepts the
    // null left after a success.
    sqlite3_free(message);
  }

  // The values of the first column of every row of `sql`, as text.
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      // The text pointer is valid only until the next step, so it is copied here. A NULL cell
      // becomes the word NULL, as happens for the `sql` column of automatic indexes in
      // `sqlite_master`.
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3* get() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

std::string pragma_text(Db& db, const std::string& pragma) {
  auto value = db.query_one("PRAGMA " + pragma, [](const Row& row) -> Result<std::string> {
    auto number = row.get<std::int64_t>(0);
    if (number) return std::to_string(*number);
    return row.get<std::string>(0);
  });
  EXPECT_TRUE(value) << pragma;
  return value ? *value : "";
}

TEST(Db, OpensAFreshCatalogueInMissingFoldersAtVersionOne) {
  TempDir dir;
  const LogCapture log;
  auto db = Db::open(dir / "a" / "b" / "drive.sqlite3");
  ASSERT_TRUE(db) << db.error().detail();

  EXPECT_EQ(pragma_text(*db, "user_version"), "1");
  EXPECT_EQ(pragma_text(*db, "foreign_keys"), "1");
  EXPECT_EQ(pragma_text(*db, "synchronous"), "2");  // FULL
  EXPECT_EQ(pragma_text(*db, "journal_mode"), "wal");
  EXPECT_EQ(pragma_text(*db, "busy_timeout"), "5000");
  // SQLite raises this counter whenever the schema changes, so its exact value depends on how many
  // statements the migration ran. Only a value other than 0 is required.
  EXPECT_EQ(pragma_text(*db, "schema_version") != "0", true);
  EXPECT_THAT(log.lines(),
              ::testing::Contains("debug applied schema migration migration=0001_init"));

  // Both counts come from one row. The name filter keeps out the automatic indexes SQLite makes
  // for keys, whose names start with `sqlite_`. Adding a table or a named index to the schema
  // means changing the numbers below.
  auto counts = db->query_one(
      "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table'), (SELECT count(*) FROM "
      "sqlite_master WHERE type = 'index' AND name LIKE 'idx_%')",
      [](const Row& row) -> Result<std::pair<std::int64_t, std::int64_t>> {
        const auto tables = TRY(row.get<std::int64_t>(0));
        const auto indexes = TRY(row.get<std::int64_t>(1));
        return std::pair(tables, indexes);
      });
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->first, 16);
  EXPECT_EQ(counts->second, 25);
}

TEST(Db, ReopeningLeavesTheCatalogueAsItWas) {
  TempDir dir;
  const auto path = dir / "drive.sqlite3";
  { ASSERT_TRUE(Db::open(path)); }
  // The temporary connection closes at the end of this statement, so it is gone before the
  // catalogue is opened again. Sorting by name makes the two lists comparable element by element.
  const auto before = RawFile(path).texts("SELECT sql FROM sqlite_master ORDER BY name");

  // Capture starts only after the first open, so the migration line of that open is not in it. An
  // empty log then means that the second open applied nothing.
  const LogCapture log;
  auto again = Db::open(path);
  ASSERT_TRUE(again) << again.error().detail();
  EXPECT_EQ(pragma_text(*again, "user_version"), "1");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(RawFile(path).texts("SELECT sql FROM sqlite_master ORDER BY name"), before);
}

TEST(Db, AVersionOneFileWithoutTheWalkIndexGetsItAtOpen) {
  TempDir dir;
  const auto path = dir / "drive.sqlite3";
  { ASSERT_TRUE(Db::open(path)); }
  // Leaves a file that still says version 1 but lacks one index. The version number alone cannot
  // reveal this, so the repair has to happen on every open and not only when a migration is due.
  RawFile(path).exec("DROP INDEX idx_nodes_parent_id");

  auto again = Db::open(path);
  ASSERT_TRUE(again) << again.error().detail();
  EXPECT_EQ(RawFile(path).texts("SELECT name FROM sqlite_master WHERE name = 'idx_nodes_parent_id'"),
            std::vector<std::string>{"idx_nodes_parent_id"});
  EXPECT_EQ(pragma_text(*again, "user_version"), "1");
}

TEST(Db, RefusesASchemaFromANewerBuildAndLeavesItsContent) {
  // 2 is the first version past the known 1 and 7 lies further on. A negative number is no known
  // version either, and it is refused with the same detail.
  for (const int version : {2, -1, 7}) {
    TempDir dir;
    const auto path = dir / "drive.sqlite3";
    {
      // The inner scope closes this connection before `Db::open` sees the file.
      RawFile raw(path);
      raw.exec("CREATE TABLE future (x); INSERT INTO future VALUES (42); PRAGMA user_version = " +
               std::to_string(version));
    }
    auto db = Db::open(path);
    ASSERT_FALSE(db) << version;
    EXPECT_EQ(db.error().kind(), ErrorKind::kDriveCorrupt);
    EXPECT_EQ(db.error().detail(), "db:schema_from_newer_build");

    RawFile raw(path);
    EXPECT_EQ(raw.texts("PRAGMA user_version"), std::vector<std::string>{std::to_string(version)});
    EXPECT_EQ(raw.texts("SELECT name FROM sqlite_master"), std::vector<std::string>{"future"});
    EXPECT_EQ(raw.texts("SELECT x FROM future"), std::vector<std::string>{"42"});
    // WAL mode is stored in the file and survives closing. Finding "delete" here shows that the
    // version was checked before the journal mode was switched, so a refused file is not
    // converted.
    EXPECT_EQ(raw.texts("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  }
}

TEST(Db, AFailedMigrationLeavesVersionZeroAndNoTablesSoTheNextOpenRetries) {
  TempDir dir;
  const auto path = dir / "drive.sqlite3";
  // A table of a name the schema creates late makes the migration fail after most of it ran.
  RawFile(path).exec("CREATE TABLE shares (x)");

  auto failed = Db::open(path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail(), "db:sqlite:1");
  {
    RawFile raw(path);
    // Version 0 and the lone `shares` table show that the tables created before the clash were
    // rolled back together with the version. Had they stayed, the retry below would fail on them
    // even after `shares` is dropped.
    EXPECT_EQ(raw.texts("PRAGMA user_version"), std::vector<std::string>{"0"});
    EXPECT_EQ(raw.texts("SELECT name FROM sqlite_master"), std::vector<std::string>{"shares"});
    raw.exec("DROP TABLE shares");
  }
  auto retried = Db::open(path);
  ASSERT_TRUE(retried) << retried.error().detail();
  EXPECT_EQ(pragma_text(*retried, "user_version"), "1");
}

TEST(Db, OpenFailuresMapToTheirDetails) {
  TempDir dir;
  testing::write_file(dir / "file", "not a folder");

  auto under_file = Db::open(dir / "file" / "sub" / "drive.sqlite3");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().detail(), "db:create_dir:io");  // ENOTDIR

  // The explicit length of 14 keeps the zero byte in fourth place. Passed on as a C string, the
  // name would end at "dri" and a different file would be opened, so the path has to be refused
  // before it reaches SQLite.
  auto nul = Db::open(dir / std::string("dri\0ve.sqlite3", 14));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().detail(), "db:internal");

  auto folder = Db::open(dir.path());  // a folder is no database file
  ASSERT_FALSE(folder);
  // Only the prefix is checked, so the test does not depend on which engine code a folder
  // produces.
  EXPECT_THAT(folder.error().detail(), ::testing::StartsWith("db:sqlite:"));

  // A whole page of x lacks the SQLite header. The engine notices this when it first reads the
  // file, and the error counts as a corrupt drive, not an internal failure.
  testing::write_file(dir / "garbage.sqlite3", std::string(4096, 'x'));
  auto garbage = Db::open(dir / "garbage.sqlite3");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), ErrorKind::kDriveCorrupt);
  EXPECT_EQ(garbage.error().detail(), "db:sqlite:26");  // SQLITE_NOTADB
}

TEST(Db, ACatalogueWithDamagedPagesIsCorruptNotRetryable) {
  TempDir dir;
  const auto path = dir / "drive.sqlite3";
  {
    RawFile raw(path);
    // Each row holds 3000 bytes, so two cannot share a 4096-byte page and the table spreads over
    // several. Counting the rows must therefore go through the root page that is damaged next.
    raw.exec(
        "PRAGMA page_size = 4096; CREATE TABLE t (x); "
        "INSERT INTO t SELECT zeroblob(3000) FROM (SELECT 1 UNION SELECT 2 UNION SELECT 3)");
  }
  {
    // Overwrite the second page (the table's root) with garbage, header intact.
    auto file = base::posix::open(path, O_WRONLY);
    ASSERT_TRUE(file);
    const std::string junk(4096, '\x5a');
    // Pages are numbered from 1, so page 2 starts at offset 4096. Page 1, with the header and the
    // schema, stays whole.
    ASSERT_EQ(::pwrite(file->get(), junk.data(), junk.size(), 4096), 4096);
  }
  RawFile raw(path);
  sqlite3_stmt* stmt = nullptr;
  // Preparing succeeds because it needs only the schema on page 1. The damage shows at the first
  // step.
  ASSERT_EQ(sqlite3_prepare_v2(raw.get(), "SELECT count(*) FROM t", -1, &stmt, nullptr), SQLITE_OK);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  // The low byte of a SQLite result is the primary code and the higher bits refine it. For
  // example, 267 & 0xff is 11, SQLITE_CORRUPT, so the check holds for plain and extended codes
  // alike.
  ASSERT_EQ(rc & 0xff, SQLITE_CORRUPT);
  const DriveError error = map_sqlite(SqliteFailure::engine(rc));
  EXPECT_EQ(error.kind(), ErrorKind::kDriveCorrupt);
  EXPECT_EQ(error.detail(), "db:sqlite:" + std::to_string(rc));
}

TEST(Db, TheCatalogueAndItsFolderAreTheUsersAlone) {
  TempDir dir;
  const auto folder = dir / "drive";
  const auto path = folder / "drive.sqlite3";
  // The mask drops the file type bits and keeps the permission bits along with setuid, setgid and
  // sticky. The stat result is used unchecked, so the path must exist.
  const auto mode_of = [](const std::filesystem::path& p) {
    return base::posix::stat(p)->st_mode & 07777;
  };
  {
    auto db = Db::open(path);
    ASSERT_TRUE(db);
    // The WAL files live while the catalogue is open.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      // Stops here when a file is missing, because `mode_of` on the next line would dereference a
      // failed stat.
      ASSERT_TRUE(base::posix::stat(path.native() + suffix)) << suffix;
      EXPECT_EQ(mode_of(path.native() + suffix), 0600u) << suffix;
    }
  }
  EXPECT_EQ(mode_of(folder), 0700u);

  // The files of a drive made by an earlier build are tightened when it is opened; a folder
  // that exists is not the catalogue's to change (it may be shared, like the temporary folder).
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(Db::open(path));
  // Opening changed the file from 0644 to 0600 but left the existing folder at 0755. The 0700 seen
  // earlier applies only to a folder that the open itself created.
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(mode_of(path), 0600u);
  // Opening a folder as the catalogue fails and leaves the folder above it alone.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_FALSE(Db::open(folder));
  EXPECT_EQ(mode_of(dir.path()), 0755u);
}

TEST(MapSqlite, GivesEachFailureItsKindAndDetail) {
  using Kind = SqliteFailure::Kind;
  // Three different decoding failures share one detail and count as corruption, since the stored
  // data does not match what the reader expects. A missing row, a broken constraint (2067) or a
  // busy database (5) says nothing about damage and stays internal.
  const struct {
    SqliteFailure failure;
    ErrorKind kind;
    const char* detail;
  } cases[] = {
      {SqliteFailure::of(Kind::kNoRows), ErrorKind::kInternal, "db:no_rows"},
      {SqliteFailure::of(Kind::kColumnType), ErrorKind::kDriveCorrupt, "db:row_decode"},
      {SqliteFailure::conversion({"id"}), ErrorKind::kDriveCorrupt, "db:row_decode"},
      {SqliteFailure::of(Kind::kOutOfRange), ErrorKind::kDriveCorrupt, "db:row_decode"},
      {SqliteFailure::engine(2067), ErrorKind::kInternal, "db:sqlite:2067"},
      {SqliteFailure::engine(5), ErrorKind::kInternal, "db:sqlite:5"},
      {SqliteFailure::of(Kind::kOther), ErrorKind::kInternal, "db:internal"},
  };
  for (const auto& c : cases) {
    const DriveError error = map_sqlite(c.failure);
    EXPECT_EQ(error.kind(), c.kind) << c.detail;
    EXPECT_EQ(error.detail(), c.detail);
  }
}

TEST(SqliteExtendedCode, ReadsBackOnlyWhatMapSqliteWroteForTheEngine) {
  // 15, 155, 1555 and 15550 are prefixes of one another, so a parser that stopped early or assumed
  // a fixed width would return the wrong one.
  for (int code : {5, 15, 155, 787, 1555, 1546, 2067, 15550}) {
    EXPECT_EQ(sqlite_extended_code(map_sqlite(SqliteFailure::engine(code))), code);
  }
  using Kind = SqliteFailure::Kind;
  for (Kind kind : {Kind::kNoRows, Kind::kColumnType, Kind::kOutOfRange, Kind::kOther}) {
    EXPECT_EQ(sqlite_extended_code(map_sqlite(SqliteFailure::of(kind))), std::nullopt);
  }
  // Near misses: no digits, a trailing letter, a bare sign, and another module's prefix. The last
  // has well-formed text but the wrong kind, so the text alone is not enough to be read back as an
  // engine code.
  const DriveError not_from_the_engine[] = {
      DriveError::internal("db:sqlite:"),          DriveError::internal("db:sqlite:15x"),
      DriveError::internal("db:sqlite:-"),         DriveError::internal("node:sqlite:15"),
      DriveError::drive_corrupt("db:sqlite:1555"),
  };
  for (const DriveError& error : not_from_the_engine) {
    EXPECT_EQ(sqlite_extended_code(error), std::nullopt) << error.detail();
  }
}

using DbStatements = CatalogueTest;

TEST_F(DbStatements, ConstraintViolationsMapToTheEngineCode) {
  // The cases below select from `drives`. Without this row they would insert nothing and succeed.
  const auto drive = add_drive();
  // The details carry extended codes: 19, SQLITE_CONSTRAINT, in the low byte and the sort of
  // constraint above it. A primary key gives 19 + 6 * 256 = 1555, a foreign key 19 + 3 * 256 =
  // 787, CHECK 19 + 256 = 275 and NOT NULL 19 + 5 * 256 = 1299.
  const struct {
    const char* sql;
    const char* detail;
  } cases[] = {
      // a second drives row with the same id: primary key
      {"INSERT INTO drives (id, created_at, updated_at) SELECT id, 1, 1 FROM drives",
       "db:sqlite:1555"},
      // a node whose parent does not exist: foreign key
      {"INSERT INTO nodes (id, drive_id, parent_id, node_type, name_encrypted, created_at, "
       "updated_at, metadata_key_wrapped) SELECT '11111111-1111-4111-8111-111111111111', id, "
       "'22222222-2222-4222-8222-222222222222', 'file', x'00', 1, 1, x'00' FROM drives",
       "db:sqlite:787"},
      // a node type outside the enumeration: CHECK
      {"INSERT INTO nodes (id, drive_id, node_type, name_encrypted, created_at, updated_at, "
       "metadata_key_wrapped) SELECT '33333333-3333-4333-8333-333333333333', id, 'File', x'00', "
       "1, 1, x'00' FROM drives",
       "db:sqlite:275"},
      // a required column left empty: NOT NULL
      {"INSERT INTO drives (id, created_at) VALUES ('44444444-4444-4444-8444-444444444444', 1)",
       "db:sqlite:1299"},
  };
  for (const auto& c : cases) {
    auto done = db().execute(c.sql);
    ASSERT_FALSE(done) << c.sql;
    EXPECT_EQ(done.error().kind(), ErrorKind::kInternal);
    EXPECT_EQ(done.error().detail(), c.detail) << c.sql;
  }

  // drive_settings: the pair (drive_id, key) is the primary key.
  const std::string setting = "INSERT INTO drive_settings (drive_id, key, updated_at) VALUES ('" +
                              drive.id.to_string() + "', 'theme', 1)";
  ASSERT_TRUE(db().execute(setting));
  auto second = db().execute(setting);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().detail(), "db:sqlite:1555");
}

TEST_F(DbStatements, BindsParametersByNumberAndRefusesAWrongCount) {
  // `?1` appears twice but counts as one parameter, so two values fill three places: 40 + 2 is 42.
  auto sum = db().query_one("SELECT ?1 + ?2, ?1", column<std::int64_t>(0), 40, 2);
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, 42);

  // One value too few, one too many, two statements in one string, and no statement at all. These
  // break the wrapper's own rules, so they carry no engine code, unlike the syntax error further
  // down.
  for (auto result : {db().execute("SELECT ?1, ?2", 1), db().execute("SELECT ?1", 1, 2),
                      db().execute("SELECT 1; SELECT 2"), db().execute("")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail(), "db:internal");
  }
  auto syntax = db().execute("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().detail(), "db:sqlite:1");

  // `query_one` needs a row, so an empty result is an error and not an empty value.
  auto none = db().query_one("SELECT 1 WHERE 0", column<std::int64_t>(0));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().detail(), "db:no_rows");
}

TEST_F(DbStatements, RoundTripsEveryBoundType) {
  // The columns have no declared type, so SQLite applies no conversion and each cell keeps the
  // storage class it was bound with.
  sql("CREATE TEMP TABLE t (i, b, s, x, n)");
  // The zero byte would cut the value short if it were handled as a C string, and 255 would change
  // if bytes were treated as signed.
  const Bytes blob = {0, 1, 2, 255};
  const auto id = contracts::ids::NodeId::generate();
  // The enum is stored as its text name, read back below as "remote_only", and `std::nullopt` is
  // stored as NULL.
  ASSERT_TRUE(db().execute("INSERT INTO t VALUES (?1,?2,?3,?4,?5)", std::int64_t{-7}, true,
                           contracts::enums::SyncState::kRemoteOnly, blob, std::nullopt));
  ASSERT_TRUE(db().execute("INSERT INTO t VALUES (?1,?2,?3,?4,?5)", 0, false, id, Bytes{},
                           std::optional<std::int64_t>(9)));

  struct Out {
    std::int64_t i = 0;
    bool b = false;
    std::string s;
    Bytes x;
    std::optional<std::int64_t> n;
  };
  // Each TRY leaves the lambda with the error of the first column that fails to decode, and that
  // would fail the whole query. Rows come back in insertion order because of the rowid.
  auto rows =
      db().query_all("SELECT i, b, s, x, n FROM t ORDER BY rowid", [](const Row& r) -> Result<Out> {
        Out out;
        out.i = TRY(r.get<std::int64_t>(0));
        out.b = TRY(r.get<bool>(1));
        out.s = TRY(r.get<std::string>(2));
        out.x = TRY(r.get<Bytes>(3));
        out.n = TRY(r.get<std::optional<std::int64_t>>(4));
        return out;
      });
  ASSERT_TRUE(rows) << rows.error().detail();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].i, -7);
  EXPECT_TRUE((*rows)[0].b);
  EXPECT_EQ((*rows)[0].s, "remote_only");
  EXPECT_EQ((*rows)[0].x, blob);
  EXPECT_EQ((*rows)[0].n, std::nullopt);
  EXPECT_EQ((*rows)[1].s, id.to_string());
  EXPECT_EQ((*rows)[1].x, Bytes{});  // an empty blob stays a blob, not NULL
  EXPECT_EQ((*rows)[1].n, 9);
}

// Copying cells whose types are known only when they are read: storage classes, REAL values
// and statements with a parameter list built at run time.
TEST_F(DbStatements, CopiesCellsByStorageClassWithRunTimeParameters) {
  sql("CREATE TEMP TABLE t (v)");
  const Bytes blob = {9, 8};
  // One cell for each storage class, in the order the later check expects. The text and blob cells
  // are views that do not own their bytes, so `blob` must outlive the inserts.
  const Param cells[] = {Param{}, std::int64_t{-3}, 0.5, std::string_view("text"),
                         std::span<const std::uint8_t>(blob)};
  for (const auto& cell : cells) {
    // Passes a parameter list of length one and no row callback, since an INSERT yields no rows.
    auto inserted = db().run_with("INSERT INTO t VALUES (?1)", std::span(&cell, 1), {});
    ASSERT_TRUE(inserted) << inserted.error().detail();
    EXPECT_EQ(*inserted, 1u);
  }
  std::vector<StorageClass> classes;
  auto read =
      db().run_with("SELECT v FROM t ORDER BY rowid", {}, [&](const Row& r) -> Result<void> {
        classes.push_back(r.storage_class(0));
        return {};
      });
  ASSERT_TRUE(read) << read.error().detail();
  EXPECT_EQ(classes, (std::vector{StorageClass::kNull, StorageClass::kInteger, StorageClass::kReal,
                                  StorageClass::kText, StorageClass::kBlob}));
  EXPECT_EQ(db().query_one("SELECT v FROM t WHERE rowid = 3", column<double>(0)), 0.5);
  // Row 2 holds the integer -3. Reading it as a double is refused instead of widened, so a copier
  // has to look at the storage class first.
  auto not_real = db().query_one("SELECT v FROM t WHERE rowid = 2", column<double>(0));
  ASSERT_FALSE(not_real);
  EXPECT_EQ(not_real.error().detail(), "db:row_decode");

  // A statement that does not compile fails at prepare, before anything runs.
  auto missing = db().prepare("SELECT v FROM no_such_table");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail(), "db:sqlite:1");
  EXPECT_TRUE(db().prepare("SELECT v FROM t"));
}

TEST_F(DbStatements, DecodingFailuresAreRowDecodeErrors) {
  sql("CREATE TEMP TABLE t (v)");
  // Each value is valid SQL but wrong for the type that reads it. '12' is not accepted as an
  // integer, nor 12 as text, so the conversions SQLite would do silently do not hide a wrong
  // column. Enum names are case-sensitive, which makes 'Folder' unknown.
  const struct {
    const char* value;  // SQL literal stored in the column
    std::function<Result<bool>(const Row&)> read;
  } cases[] = {
      {"'not-a-uuid'",
       [](const Row& r) -> Result<bool> {
         TRY(r.get<contracts::ids::NodeId>(0));
         return true;
       }},
      {"'Folder'",
       [](const Row& r) -> Result<bool> {
         TRY(r.get<contracts::enums::NodeType>(0));
         return true;
       }},
      {"NULL",
       [](const Row& r) -> Result<bool> {
         TRY(r.get<std::int64_t>(0));
         return true;
       }},
      {"'12'",
       [](const Row& r) -> Result<bool> {
         TRY(r.get<std::int64_t>(0));
         return true;
       }},
      {"12",
       [](const Row& r) -> Result<bool> {
         TRY(r.get<std::string>(0));
         return true;
       }},
      {"x'c328'",
       [](const Row& r) -> Result<bool> {
         TRY(r.get<std::string>(0));
         return true;
       }},
      {"CAST(x'c328' AS TEXT)",
       [](const Row& r) -> Result<bool> {
         // Here the storage class is text, so only the content can fail: c3 opens a two-byte UTF-8
         // sequence and 28 cannot continue it. The case before has the same bytes as a blob and
         // already fails on its class.
         TRY(r.get<std::string>(0));
         return true;
       }},
      {"'text'",
       [](const Row& r) -> Result<bool> {
         TRY(r.get<Bytes>(0));
         return true;
       }},
      {"1.5",
       [](const Row& r) -> Result<bool> {
         TRY(r.get<bool>(0));
         return true;
       }},
  };
  for (const auto& c : cases) {
    // Emptying the table first leaves one row, so a failure can come only from the current case.
    sql(std::string("DELETE FROM t; INSERT INTO t VALUES (") + c.value + ")");
    auto read = db().query_all("SELECT v FROM t", c.read);
    ASSERT_FALSE(read) << c.value;
    EXPECT_EQ(read.error().kind(), ErrorKind::kDriveCorrupt);
    EXPECT_EQ(read.error().detail(), "db:row_decode") << c.value;
  }
  // Any standard UUID form is accepted and comes back normalised.
  sql("DELETE FROM t; INSERT INTO t VALUES ('{67E55044-10B1-426F-9247-BB680E5FE0C8}')");
  auto id = db().query_one("SELECT v FROM t", column<contracts::ids::NodeId>(0));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
}

TEST_F(DbStatements, AListFailsWholeWhenOneRowFails) {
  // The first two values decode and the third does not, so the check below shows that no partial
  // list is returned.
  sql("CREATE TEMP TABLE t (v); INSERT INTO t VALUES ('file'), ('folder'), ('nope')");
  auto types = db().query_all("SELECT v FROM t", column<contracts::enums::NodeType>(0));
  ASSERT_FALSE(types);
  EXPECT_EQ(types.error().detail(), "db:row_decode");
}

TEST_F(DbStatements, ATransactionCommitsOnSuccessAndRollsBackOnFailure) {
  sql("CREATE TABLE t (v INTEGER)");

  auto committed = with_transaction(db(), [&]() -> Result<int> {
    TRY(db().execute("INSERT INTO t VALUES (1)"));
    return 7;
  });
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, 7);
  EXPECT_FALSE(db().in_transaction());

  // An error that does not come from the database, so the comparison would reveal a rollback that
  // replaced the caller's error with its own.
  const DriveError refusal = DriveError::invalid_input("test:refused");
  auto failed = with_transaction(db(), [&]() -> Result<void> {
    TRY(db().execute("INSERT INTO t VALUES (2)"));
    return std::unexpected(refusal);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), refusal);  // returned unchanged
  EXPECT_FALSE(db().in_transaction());

  {
    auto tx = Transaction::begin(db());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().execute("INSERT INTO t VALUES (3)"));
    // SQLite does not allow BEGIN inside a transaction and reports its generic error, 1. The outer
    // transaction still owns the insert of 3 and undoes it when it leaves the scope.
    auto nested = Transaction::begin(db());
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().detail(), "db:sqlite:1");
  }  // dropped uncommitted
  EXPECT_FALSE(db().in_transaction());

  auto values = db().query_all("SELECT v FROM t", column<std::int64_t>(0));
  ASSERT_TRUE(values);
  // 2 went with the failed body and 3 with the dropped transaction, so only the committed row is
  // left.
  EXPECT_EQ(*values, std::vector<std::int64_t>{1});
}

// An unforced transaction commits or rolls back like any other, and the connection's commits
// are forced again after it, whether its body succeeded or failed.
TEST_F(DbStatements, AnUnforcedTransactionLeavesCommitsForcedAfterIt) {
  sql("CREATE TABLE t (v INTEGER)");
  const auto synchronous = [&] {
    auto mode = db().query_one("PRAGMA synchronous", column<std::int64_t>(0));
    EXPECT_TRUE(mode);
    // -1 is no synchronous mode, so a failed read cannot pass for a real one.
    return mode ? *mode : -1;
  };
  constexpr std::int64_t kFull = 2;
  ASSERT_EQ(synchronous(), kFull);

  std::int64_t inside = -1;
  auto committed = with_unforced_transaction(db(), [&]() -> Result<void> {
    // Read inside the body because the mode is already restored when the call returns. SQLite
    // refuses to change this setting within a transaction, so the switch has to happen before it
    // begins and the restore after it ends.
    inside = synchronous();
    TRY(db().execute("INSERT INTO t VALUES (1)"));
    return {};
  });
  ASSERT_TRUE(committed);
  EXPECT_EQ(inside, 1);  // NORMAL while it ran
  EXPECT_EQ(synchronous(), kFull);

  const DriveError refusal = DriveError::invalid_input("test:refused");
  auto failed = with_unforced_transaction(db(), [&]() -> Result<void> {
    TRY(db().execute("INSERT INTO t VALUES (2)"));
    return std::unexpected(refusal);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), refusal);
  EXPECT_EQ(synchronous(), kFull);

  auto values = db().query_all("SELECT v FROM t", column<std::int64_t>(0));
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, std::vector<std::int64_t>{1});
}

TEST_F(DbStatements, DeletesCascadeAndReferencesBlock) {
  const auto drive = add_drive();
  using contracts::enums::NodeType;
  const auto folder = testing::node_row(drive.id, std::nullopt, NodeType::kFolder);
  const auto file = testing::node_row(drive.id, folder.id, NodeType::kFile);
  ASSERT_TRUE(insert_node(db(), folder));
  ASSERT_TRUE(insert_node(db(), file));
  const auto v1 = testing::version_row(file.id, 1);
  auto v2 = testing::version_row(file.id, 2);
  // Makes v2 refer to v1, which is what blocks deleting v1 alone further down.
  v2.parent_version_id = v1.id;
  ASSERT_TRUE(insert_file_version(db(), v1));
  ASSERT_TRUE(insert_file_version(db(), v2));
  ASSERT_TRUE(insert_file_chunk(db(), ChunkRow{.id = ChunkId::generate(),
                                               .version_id = v1.id,
                                               .ciphertext_hash = Bytes(32, 1),
                                               .object_id = contracts::ids::ObjectId::generate()}));
  const std::string f = "'" + file.id.to_string() + "'";
  const std::string d = "'" + drive.id.to_string() + "'";
  sql("INSERT INTO conflicts (id, drive_id, node_id, conflict_type, detected_at) VALUES "
      "('55555555-5555-4555-8555-555555555555', " +
      d + ", " + f + ", 'concurrent_edit', 1)");
  sql("INSERT INTO shares (id, drive_id, node_id, share_type, permission, created_at) VALUES "
      "('66666666-6666-4666-8666-666666666666', " +
      d + ", " + f +
      ", 'direct_recipient', "
      "'view_only', 1)");
  // The event points at the share and not at the node, so deleting the file must cascade through
  // two levels to reach it.
  sql("INSERT INTO share_events (id, share_id, event_type, created_at, event_hash) VALUES "
      "('77777777-7777-4777-8777-777777777777', '66666666-6666-4666-8666-666666666666', "
      "'created', 1, x'00')");

  // A folder with children and a version named as another's parent cannot go on their own.
  auto folder_gone = db().execute("DELETE FROM nodes WHERE id = ?1", folder.id);
  ASSERT_FALSE(folder_gone);
  EXPECT_EQ(folder_gone.error().detail(), "db:sqlite:787");
  auto parent_version_gone = db().execute("DELETE FROM file_versions WHERE id = ?1", v1.id);
  ASSERT_FALSE(parent_version_gone);
  EXPECT_EQ(parent_version_gone.error().detail(), "db:sqlite:787");

  // v1 is still named by v2, but both versions go in this one statement, so no dangling reference
  // is left when it ends. The chunk goes too, through its version.
  ASSERT_TRUE(db().execute("DELETE FROM nodes WHERE id = ?1", file.id));
  for (const char* table :
       {"file_versions", "file_chunks", "conflicts", "shares", "share_events"}) {
    // SQL parameters can stand for values but not for table names, so the name is joined into the
    // text.
    auto left =
        db().query_one(std::string("SELECT count(*) FROM ") + table, column<std::int64_t>(0));
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, 0) << table;
  }
}

}  // namespace
}  // namespace tamblorix::core::db
