/*
 * Moves table rows between the database and in-memory cells, with a TableSpec deciding both the
 * SQL text and the order of the cells. Reading builds a SELECT, binds the drive id and decodes
 * each column by its stored type; writing builds an INSERT, checks each row's width and binds its
 * cells as borrowed parameters. Both directions prepare their SQL first, so a statement that
 * cannot be prepared gets a different error from one that fails while running.
 */
#include "tamblorix/backup/rows.hpp"

#include <cmath>

#include "tamblorix/contracts/try.hpp"

namespace tamblorix::backup::rows {
namespace {

using contracts::error::ErrorKind;
using core::db::Param;
using core::db::StorageClass;
using format::DriveError;
using format::Result;
using payload::SqlValue;

DriveError row_decode() { return DriveError::drive_corrupt("backup:row_decode"); }

Result<SqlValue> read_cell(const core::db::Row& row, int column) {
  switch (row.storage_class(column)) {
    case StorageClass::kNull:
      return payload::Null{};
    case StorageClass::kInteger: {
      auto value = row.get<std::int64_t>(column);
      if (!value) return std::unexpected(row_decode());
      return *value;
    }
    case StorageClass::kReal: {
      auto value = row.get<double>(column);
      // NaN and the infinities are refused along with failed reads, so a Real cell from here is
      // finite.
      if (!value || !std::isfinite(*value)) return std::unexpected(row_decode());
      return payload::Real{*value};
    }
    case StorageClass::kText: {
      auto value = row.get<std::string>(column);  // refuses text that is not UTF-8
      if (!value) return std::unexpected(row_decode());
      return std::move(*value);
    }
    case StorageClass::kBlob: {
      auto value = row.get<core::db::Bytes>(column);
      if (!value) return std::unexpected(row_decode());
      return std::move(*value);
    }
  }
  // Reached only by a storage class outside the five cases; having no default lets the compiler
  // warn when an enumerator is added.
  return std::unexpected(row_decode());
}

// A cell as a parameter that borrows its text or bytes from the cell.
Param to_param(const SqlValue& cell) {
  // The visitor takes the value by reference, so the views below point into the caller's cell and
  // not into a copy that dies on return.
  return std::visit(
      [](const auto& value) -> Param {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, payload::Null>) {
          return Param{};
        } else if constexpr (std::is_same_v<V, payload::Real>) {
          return value.value;
        } else if constexpr (std::is_same_v<V, std::string>) {
          return std::string_view(value);
        } else if constexpr (std::is_same_v<V, base::Bytes>) {
          return std::span<const std::uint8_t>(value);
        } else {
          return value;
        }
      },
      cell);
}

// Columns a and b with prefix "t." give "t.a, t.b"; an empty prefix gives the bare names an INSERT
// needs.
std::string joined_columns(const tables::TableSpec& spec, std::string_view prefix) {
  std::string out;
  for (std::size_t i = 0; i < spec.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out.append(prefix).append(spec.columns[i]);
  }
  return out;
}

}  // namespace

std::string select_sql(const tables::TableSpec& spec) {
  return "SELECT " + joined_columns(spec, spec.prefix) + " " + std::string(spec.rest);
}

std::string insert_sql(const tables::TableSpec& spec) {
  std::string placeholders;
  // Numbered parameters start at 1, so three columns give "?1,?2,?3", in the same order as the
  // column list.
  for (std::size_t i = 1; i <= spec.columns.size(); ++i) {
    if (i > 1) placeholders += ",";
    placeholders += "?" + std::to_string(i);
  }
  return "INSERT INTO " + std::string(spec.name) + " (" + joined_columns(spec, "") + ") VALUES (" +
         placeholders + ")";
}

Result<std::vector<Row>> read_table(core::db::Db& db, const tables::TableSpec& spec,
                                    const format::DriveId& drive_id) {
  const auto sql = select_sql(spec);
  TRY(map_error(db.prepare(sql), DriveError::internal("backup:select_prepare")));

  std::vector<Row> rows;
  bool cell_failed = false;
  // The bound parameter only views this string, so it has to live until the run is over.
  const std::string id = drive_id.to_string();
  const Param bound[] = {std::string_view(id)};
  auto run = db.run_with(sql, bound, [&](const core::db::Row& row) -> Result<void> {
    Row cells;
    cells.reserve(spec.columns.size());
    // The SELECT lists the columns in spec order, so index c here is also the position write_table
    // binds from.
    for (std::size_t c = 0; c < spec.columns.size(); ++c) {
      auto cell = read_cell(row, static_cast<int>(c));
      if (!cell) {
        cell_failed = true;
        return std::unexpected(std::move(cell).error());
      }
      cells.push_back(std::move(*cell));
    }
    rows.push_back(std::move(cells));
    return {};
  });
  if (!run) {
    // A bad cell, or a failure after at least one row was read, is reported as undecodable data.
    // Only a run that fails before yielding a row counts as an internal error.
    if (cell_failed || !rows.empty()) return std::unexpected(row_decode());
    return std::unexpected(DriveError::internal("backup:select_run"));
  }
  return rows;
}

Result<std::uint64_t> write_table(core::db::Db& db, const tables::TableSpec& spec,
                                  const std::vector<Row>& rows) {
  if (rows.empty()) return 0;
  const auto sql = insert_sql(spec);
  TRY(map_error(db.prepare(sql), DriveError::internal("backup:insert_prepare")));

  const auto insert_failed = [&] {
    return DriveError(ErrorKind::kRestoreFailed, "restore:insert:" + std::string(spec.name));
  };
  std::vector<Param> params;
  for (const auto& row : rows) {
    // Checked row by row, so the rows before a mismatched one have already been inserted when this
    // returns, and nothing here undoes them.
    if (row.size() != spec.columns.size()) {
      return std::unexpected(DriveError(ErrorKind::kBackupIntegrityFailed,
                                        "backup:row_arity:" + std::string(spec.name)));
    }
    params.clear();
    for (const auto& cell : row) params.push_back(to_param(cell));
    // A plain INSERT yields no rows, so the callback turns one that does appear into a failure.
    auto run = db.run_with(sql, params, [&](const core::db::Row&) -> Result<void> {
      return std::unexpected(insert_failed());
    });
    if (!run) return std::unexpected(insert_failed());
  }
  return rows.size();
}

}  // namespace tamblorix::backup::rows
