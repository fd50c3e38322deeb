#pragma once

// The catalogue connection of one drive: one SQLite connection behind a thin layer of ours, so
// that no caller sees a SQLite return code. Statements are prepared once through a small LRU
// cache and run to completion inside one call; parameters bind by number (?1, ?2, ...) in the
// order they are passed; rows are decoded by column position with the rules of `Row::get`.
//
// Thread use: a Db belongs to one thread at a time. It may be moved to another thread whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tamblorix::core::db {

using contracts::error::DriveError;
template <class T>
using Result = contracts::error::Result<T>;
using base::Bytes;
using base::ByteView;

// What failed when a stored text could not become the value a row needs: "id" (not a UUID) or
// "enum" (not a text of the enumeration).
struct RowDecodeError {
  std::string what;
};

// A database failure before it is turned into a DriveError.
struct SqliteFailure {
  enum class Kind {
    kNoRows,      // a row was required and the query returned none
    kColumnType,  // NULL in a required column, or a value of the wrong storage class
    kConversion,  // a stored value that does not convert (`decode` says why)
    kOutOfRange,  // an integer that does not fit the field
    kEngine,      // an error reported by SQLite (`extended_code`)
    kOther,       // bad parameter count, NUL in a text, misuse
  };
  Kind kind = Kind::kOther;
  int extended_code = 0;
  std::optional<RowDecodeError> decode;

  [[nodiscard]] static SqliteFailure of(Kind kind) { return {kind, 0, std::nullopt}; }
  [[nodiscard]] static SqliteFailure engine(int extended_code) {
    return {Kind::kEngine, extended_code, std::nullopt};
  }
  [[nodiscard]] static SqliteFailure conversion(RowDecodeError decode) {
    return {Kind::kConversion, 0, std::move(decode)};
  }
};

// The only conversion of database failures: "internal" with "db:no_rows", "drive_corrupt" with
// "db:row_decode", "internal" with "db:sqlite:<extended code>" or "internal" with "db:internal".
[[nodiscard]] DriveError map_sqlite(const SqliteFailure& failure);

// The SQLite extended result code that map_sqlite wrote into `error` ("db:sqlite:<code>"), or
// empty for any other error. Lets a caller tell one constraint from another (1555, a primary
// key, from 2067, a unique index) by number rather than by matching texts.
[[nodiscard]] std::optional<int> sqlite_extended_code(const DriveError& error);

// An open SQLite connection, closed when destroyed.
class Connection {
 public:
  explicit Connection(sqlite3* handle = nullptr) : handle_(handle) {}
  Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] sqlite3* get() const { return handle_; }

 private:
  sqlite3* handle_;
};

// One bound parameter. Borrowed texts and blobs must outlive the call that binds them.
using Param = std::variant<std::monostate, std::int64_t, double, std::string, std::string_view,
                           std::span<const std::uint8_t>>;

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsId = false;
template <class Tag>
inline constexpr bool kIsId<contracts::ids::Id<Tag>> = true;

template <class T>
inline constexpr bool kUnsupported = false;

// Identifiers bind as their hyphenated text, enumerations as their text, booleans as 0 or 1,
// empty optionals as NULL, bytes as a BLOB.
template <class T>
Param to_param(const T& value) {
  if constexpr (std::is_same_v<T, std::nullopt_t>) {
    return Param{};
  } else if constexpr (kIsOptional<T>) {
    return value ? to_param(*value) : Param{};
  } else if constexpr (std::is_same_v<T, bool>) {
    return std::int64_t{value ? 1 : 0};
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) < sizeof(std::int64_t) || std::is_signed_v<T>,
                  "unsigned 64-bit values do not fit SQLite's integers");
    return static_cast<std::int64_t>(value);
  } else if constexpr (kIsId<T>) {
    return value.to_string();
  } else if constexpr (std::is_enum_v<T>) {
    return contracts::enums::as_str(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string_view(value);
  } else if constexpr (std::is_convertible_v<const T&, std::span<const std::uint8_t>>) {
    return std::span<const std::uint8_t>(value);
  } else {
    static_assert(kUnsupported<T>, "no binding for this type");
  }
}

}  // namespace detail

// SQLite's storage class of one stored value.
enum class StorageClass { kNull, kInteger, kReal, kText, kBlob };

// The current row of a running statement. Valid only inside the decoder it is handed to.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  // The storage class of a column's value in this row, for readers that copy cells as they
  // are rather than decode them into a known type.
  [[nodiscard]] StorageClass storage_class(int column) const;

  // Reads a column by position (from 0):
  // - std::int64_t: an INTEGER value; bool: an INTEGER, any non-zero value is true;
  // - double: a REAL value;
  // - std::string: a TEXT value holding valid UTF-8; Bytes: a BLOB value;
  // - std::string_view, ByteView: the same, borrowed from the statement: valid only until the
  //   decoder returns, for decoders that read a value without keeping it;
  // - an identifier: a TEXT that parses as a UUID in any standard form, else "id";
  // - an enumeration: a TEXT equal to one of its texts, else "enum";
  // - std::optional<T>: empty for NULL, else T.
  // NULL in a required column or another storage class fails. Every failure is "db:row_decode".
  template <class T>
  [[nodiscard]] Result<T> get(int column) const;

 private:
  [[nodiscard]] bool is_null(int column) const;
  [[nodiscard]] Result<std::int64_t> get_int64(int column) const;
  [[nodiscard]] Result<double> get_real(int column) const;
  [[nodiscard]] Result<std::string_view> get_text(int column) const;
  [[nodiscard]] Result<ByteView> get_blob(int column) const;
  [[nodiscard]] static DriveError conversion_failure(const char* what);

  sqlite3_stmt* stmt_;
};

// A decoder turns one row into a value: Result<T>(const Row&). Decoders must not use the Db.
template <class Decode>
using Decoded = typename std::invoke_result_t<Decode&, const Row&>::value_type;

// A decoder of a one-column row.
template <class T>
[[nodiscard]] auto column(int index) {
  return [index](const Row& row) { return row.get<T>(index); };
}

class Db {
 public:
  static constexpr int kBusyTimeoutMs = 5000;
  static constexpr std::size_t kStatementCacheCapacity = 16;
  static constexpr std::uint32_t kSchemaVersion = 1;

  // Opens (creating when missing) the catalogue file at `path`, creating its parent folders,
  // then applies the connection settings and the schema rule of `from_connection`.
  [[nodiscard]] static Result<Db> open(const std::filesystem::path& path);

  // Applies, in order: busy timeout, foreign keys on and synchronous FULL, the write-ahead log,
  // then the schema rule: version 0 is migrated to 1 in one transaction, 1 is used as it is,
  // anything else is refused with "drive_corrupt"/"db:schema_from_newer_build" and left
  // untouched. On failure the connection is closed.
  [[nodiscard]] static Result<Db> from_connection(Connection connection);

  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs one statement with ?1..?n bound to `params`; rows it returns are ignored. Returns the
  // number of rows it changed. A parameter count other than the statement's is "db:internal".
  template <class... P>
  [[nodiscard]] Result<std::uint64_t> execute(std::string_view sql, const P&... params) {
    const Param bound[] = {Param{}, detail::to_param(params)...};
    return run(sql, std::span<const Param>(bound).subspan(1), nullptr);
  }

  // Every row, decoded; fails as a whole when any row fails.
  template <class Decode, class... P>
  [[nodiscard]] Result<std::vector<Decoded<Decode>>> query_all(std::string_view sql,
                                                               Decode&& decode,
                                                               const P&... params) {
    std::vector<Decoded<Decode>> rows;
    const Param bound[] = {Param{}, detail::to_param(params)...};
    TRY(run(sql, std::span<const Param>(bound).subspan(1), [&](const Row& row) -> Result<void> {
      rows.push_back(TRY(decode(row)));
      return {};
    }));
    return rows;
  }

  // The first row, decoded, or empty when there is none.
  template <class Decode, class... P>
  [[nodiscard]] Result<std::optional<Decoded<Decode>>> query_optional(std::string_view sql,
                                                                      Decode&& decode,
                                                                      const P&... params) {
    std::optional<Decoded<Decode>> first;
    const Param bound[] = {Param{}, detail::to_param(params)...};
    TRY(run(sql, std::span<const Param>(bound).subspan(1), [&](const Row& row) -> Result<void> {
      if (!first) first = TRY(decode(row));
      return {};
    }));
    return first;
  }

  // The first row, decoded; no row is "internal"/"db:no_rows".
  template <class Decode, class... P>
  [[nodiscard]] Result<Decoded<Decode>> query_one(std::string_view sql, Decode&& decode,
                                                  const P&... params) {
    auto row = TRY(query_optional(sql, std::forward<Decode>(decode), params...));
    if (!row) return std::unexpected(map_sqlite(SqliteFailure::of(SqliteFailure::Kind::kNoRows)));
    return std::move(*row);
  }

  // Executes `sql` (one or more statements) directly, outside the statement cache: for
  // pragmas, the schema and transaction control.
  [[nodiscard]] Result<void> execute_batch(const std::string& sql);

  // True while a transaction is open on the connection.
  [[nodiscard]] bool in_transaction() const;

  // Prepares `sql` into the statement cache without running it, for callers that report a
  // statement that does not compile apart from one that fails when it runs.
  [[nodiscard]] Result<void> prepare(std::string_view sql);

  // Called with every row a statement returns; an error it returns stops the statement and is
  // returned unchanged.
  using RowSink = std::function<Result<void>(const Row&)>;

  // Runs one statement whose parameters are known only at run time (a table copied column by
  // column); otherwise as execute and query_all. `sink` may be empty.
  [[nodiscard]] Result<std::uint64_t> run_with(std::string_view sql, std::span<const Param> params,
                                               const RowSink& sink) {
    return run(sql, params, sink);
  }

 private:
  struct Impl;
  explicit Db(std::unique_ptr<Impl> impl);

  [[nodiscard]] Result<std::uint64_t> run(std::string_view sql, std::span<const Param> params,
                                          const RowSink& sink);

  std::unique_ptr<Impl> impl_;
};

// A transaction begun with "BEGIN DEFERRED". It rolls back when destroyed uncommitted (issuing
// "ROLLBACK" only while SQLite reports a transaction open), so every early return undoes the
// change. Not reentrant: beginning a second one inside the first fails.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(Db& db);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". After a failed commit the destructor still rolls back.
  [[nodiscard]] Result<void> commit();

 private:
  explicit Transaction(Db& db) : db_(&db) {}
  Db* db_;
};

// Runs `body` (returning a Result) in one transaction: committed when it succeeds, rolled back
// when it fails, whose error is returned unchanged. A failing commit is returned mapped.
template <class Body>
[[nodiscard]] auto with_transaction(Db& db, Body&& body) -> std::invoke_result_t<Body&> {
  auto tx = TRY(Transaction::begin(db));
  auto result = body();
  if (!result) return result;
  TRY(tx.commit());
  return result;
}

// Whether this connection's commits are forced to disk ("PRAGMA synchronous" FULL, the default
// every connection opens with) or only written to the log (NORMAL). Not inside a transaction.
[[nodiscard]] Result<void> force_commits(Db& db, bool forced);

// As with_transaction, but the commit is not forced to disk: a power loss may undo the whole
// transaction (never a part of it), and the next forced commit of the connection forces it too,
// since the log is written in order. Only for bookkeeping that is redone when lost — a transfer's
// progress, start or completion (the transfer simply runs again) — so that a pass of hundreds
// of small transfers does not wait for the disk twice per transfer.
template <class Body>
[[nodiscard]] auto with_unforced_transaction(Db& db, Body&& body) -> std::invoke_result_t<Body&> {
  TRY(force_commits(db, false));
  auto result = with_transaction(db, body);
  // Forced again whatever the body did: no later change of the connection may go unforced.
  auto forced = force_commits(db, true);
  if (!result) return result;
  TRY(std::move(forced));
  return result;
}

template <class T>
Result<T> Row::get(int column) const {
  if constexpr (detail::kIsOptional<T>) {
    if (is_null(column)) return T{};
    return T{TRY(get<typename T::value_type>(column))};
  } else if constexpr (std::is_same_v<T, bool>) {
    return TRY(get_int64(column)) != 0;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return get_int64(column);
  } else if constexpr (std::is_same_v<T, double>) {
    return get_real(column);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(TRY(get_text(column)));
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return get_text(column);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    const ByteView blob = TRY(get_blob(column));
    return Bytes(blob.begin(), blob.end());
  } else if constexpr (std::is_same_v<T, ByteView>) {
    return get_blob(column);
  } else if constexpr (detail::kIsId<T>) {
    auto id = T::parse(TRY(get_text(column)));
    if (!id) return std::unexpected(conversion_failure("id"));
    return *id;
  } else if constexpr (std::is_enum_v<T>) {
    auto value = contracts::enums::from_str<T>(TRY(get_text(column)));
    if (!value) return std::unexpected(conversion_failure("enum"));
    return *value;
  } else {
    static_assert(detail::kUnsupported<T>, "no decoding for this type");
  }
}

}  // namespace tamblorix::core::db
