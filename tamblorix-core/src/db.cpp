#include "tamblorix/core/db.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include "schema.hpp"
#include "statement_cache.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/core/os_error.hpp"
#include "utf8.hpp"

namespace tamblorix::core::db {
namespace {

using Kind = SqliteFailure::Kind;

std::unexpected<DriveError> engine_failure(int extended_code) {
  return std::unexpected(map_sqlite(SqliteFailure::engine(extended_code)));
}

std::unexpected<DriveError> failure(Kind kind) {
  return std::unexpected(map_sqlite(SqliteFailure::of(kind)));
}

// Puts a statement back in its idle state when a call ends, however it ends, so that no
// finished read keeps a snapshot open and no borrowed buffer stays bound.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_;
};

Result<void> bind(sqlite3_stmt* stmt, int index, const Param& param) {
  // Every borrowed buffer outlives the statement's run (ResetOnExit clears it), so SQLite may
  // keep pointers instead of copies: a 4 MiB blob is not copied twice.
  const int rc = std::visit(
      [&](const auto& value) -> int {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return sqlite3_bind_null(stmt, index);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return sqlite3_bind_int64(stmt, index, value);
        } else if constexpr (std::is_same_v<V, double>) {
          return sqlite3_bind_double(stmt, index, value);
        } else if constexpr (std::is_same_v<V, std::string> ||
                             std::is_same_v<V, std::string_view>) {
          return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
        } else {
          // A null data pointer would bind NULL; an empty blob must stay an empty blob.
          static const std::uint8_t kEmpty = 0;
          const void* data = value.empty() ? &kEmpty : value.data();
          return sqlite3_bind_blob64(stmt, index, data, value.size(), SQLITE_STATIC);
        }
      },
      param);
  if (rc == SQLITE_OK) return {};
  if (rc == SQLITE_RANGE || rc == SQLITE_MISUSE) return failure(Kind::kOther);
  return engine_failure(rc);
}

// Reads the user_version pragma: the schema version, stored as a signed 32-bit number.
Result<std::int64_t> read_user_version(sqlite3* connection) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(connection, "PRAGMA user_version", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return engine_failure(rc);
  }
  rc = sqlite3_step(stmt);
  const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return engine_failure(rc);
  return version;
}

// "PRAGMA journal_mode = WAL" answers with one row, the mode now in force. It is not checked:
// a file system without shared memory keeps another mode and the catalogue still works.
Result<void> enable_wal(sqlite3* connection) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(connection, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_OK) return engine_failure(rc);
  return {};
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(handle_); }

struct Db::Impl {
  explicit Impl(Connection c)
      : connection(std::move(c)), statements(connection.get(), kStatementCacheCapacity) {}

  // Declared first so it is closed last, after every cached statement is finalised.
  Connection connection;
  StatementCache statements;
};

Db::Db(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Db::Db(Db&& other) noexcept = default;
Db& Db::operator=(Db&& other) noexcept = default;
Db::~Db() = default;

namespace {

// The catalogue holds content hashes and passphrase envelopes: its files are the user's alone.
// SQLite gives the WAL and shared-memory files the mode of the database file, so creating that
// file 0600 before SQLite does covers all three; files of an existing drive are tightened here.
// A missing folder is made private; an existing one is left as it is, since the catalogue may be
// opened anywhere (the drive's own folder is tightened by DrivePaths).
Result<void> keep_private(const std::filesystem::path& path) {
  if (const auto parent = path.parent_path(); !parent.empty()) {
    auto made = base::posix::make_dirs(parent, 0700);
    if (!made) return std::unexpected(io_error("db:create_dir", made.error()));
  }
  auto created = base::posix::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  // Whatever cannot be opened here (a link, a folder, no right) is left for SQLite to judge and
  // report; a link's target keeps its mode.
  if (!created) return {};
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto tightened = base::posix::restrict_mode(path.native() + suffix, 0600);
    if (!tightened && !tightened.error().not_found()) {
      return std::unexpected(io_error("db:create", tightened.error()));
    }
  }
  return {};
}

}  // namespace

Result<Db> Db::open(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return failure(Kind::kOther);
  TRY(keep_private(path));

  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &handle,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(handle);
  if (rc != SQLITE_OK) {
    const int code = handle != nullptr ? sqlite3_extended_errcode(handle) : rc;
    return engine_failure(code);
  }
  return from_connection(std::move(connection));
}

Result<Db> Db::from_connection(Connection connection) {
  sqlite3* handle = connection.get();
  if (handle == nullptr) return failure(Kind::kOther);
  sqlite3_extended_result_codes(handle, 1);
  Db db(std::make_unique<Impl>(std::move(connection)));

  if (const int rc = sqlite3_busy_timeout(handle, kBusyTimeoutMs); rc != SQLITE_OK) {
    return engine_failure(rc);
  }
  // Secure delete overwrites what a change removes, so that a superseded key envelope cannot be
  // read back from the file's free space. Sorts stay in memory: a big folder's listing would
  // otherwise write its rows to a file in the system's temporary folder and read them back.
  TRY(db.execute_batch(
      "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA secure_delete = ON; "
      "PRAGMA temp_store = MEMORY;"));

  // The version is read before the journal mode is set: switching to WAL rewrites the file's
  // header, and a file from a newer build must be left exactly as it was.
  // Compared as unsigned 32-bit, so a negative stored value counts as a newer schema.
  const auto version = static_cast<std::uint32_t>(TRY(read_user_version(handle)));
  if (version != kSchemaVersion && version != 0) {
    return std::unexpected(DriveError::drive_corrupt("db:schema_from_newer_build"));
  }
  TRY(enable_wal(handle));
  if (version != kSchemaVersion) {
    TRY(with_transaction(db, [&]() -> Result<void> {
      TRY(db.execute_batch(schema::version_1()));
      return db.execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";");
    }));
    spdlog::debug("applied schema migration migration={}", schema::kInitMigration);
  }
  TRY(db.execute_batch(schema::added_indexes()));
  return db;
}

Result<void> Db::execute_batch(const std::string& sql) {
  if (sql.find('\0') != std::string::npos) return failure(Kind::kOther);
  const int rc = sqlite3_exec(impl_->connection.get(), sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return engine_failure(rc);
  return {};
}

bool Db::in_transaction() const { return sqlite3_get_autocommit(impl_->connection.get()) == 0; }

Result<void> Db::prepare(std::string_view sql) {
  TRY(impl_->statements.acquire(sql));
  return {};
}

Result<std::uint64_t> Db::run(std::string_view sql, std::span<const Param> params,
                              const RowSink& sink) {
  sqlite3_stmt* stmt = TRY(impl_->statements.acquire(sql));
  const ResetOnExit reset(stmt);
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt)) != params.size()) {
    return failure(Kind::kOther);
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    TRY(bind(stmt, static_cast<int>(i) + 1, params[i]));
  }
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if (rc == SQLITE_MISUSE) return failure(Kind::kOther);
      return engine_failure(rc);
    }
    if (sink) TRY(sink(Row(stmt)));
  }
  return static_cast<std::uint64_t>(sqlite3_changes64(impl_->connection.get()));
}

bool Row::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

StorageClass Row::storage_class(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return StorageClass::kInteger;
    case SQLITE_FLOAT:
      return StorageClass::kReal;
    case SQLITE_TEXT:
      return StorageClass::kText;
    case SQLITE_BLOB:
      return StorageClass::kBlob;
    default:
      return StorageClass::kNull;
  }
}

Result<double> Row::get_real(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_FLOAT) return failure(Kind::kColumnType);
  return sqlite3_column_double(stmt_, column);
}

Result<std::int64_t> Row::get_int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return failure(Kind::kColumnType);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

// Both views point into the statement's own copy of the value: sqlite3_column_bytes is asked
// after the pointer, as SQLite requires, so the value is not converted in between.
Result<std::string_view> Row::get_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return failure(Kind::kColumnType);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const std::string_view text(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!utf8::valid(text)) return failure(Kind::kConversion);
  return text;
}

Result<base::ByteView> Row::get_blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return failure(Kind::kColumnType);
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return data == nullptr ? base::ByteView{} : base::ByteView(data, size);
}

DriveError Row::conversion_failure(const char* what) {
  return map_sqlite(SqliteFailure::conversion(RowDecodeError{what}));
}

Result<void> force_commits(Db& db, bool forced) {
  TRY(db.execute_batch(forced ? "PRAGMA synchronous = FULL;" : "PRAGMA synchronous = NORMAL;"));
  return {};
}

}  // namespace tamblorix::core::db
