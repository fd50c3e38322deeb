#pragma once

// Shared by the store_rows sources: the conversion of catalogue failures and the strict hash
// column.

#include <algorithm>
#include <optional>
#include <utility>

#include "tamblorix/core/db.hpp"
#include "tamblorix/sync/error.hpp"
#include "tamblorix/sync/journal.hpp"

namespace tamblorix::sync::store_rows::detail {

// A catalogue result as the sync component's: every database failure becomes db.
template <class T>
[[nodiscard]] error::Result<T> lift(core::db::Result<T>&& result) {
  if (!result) return std::unexpected(error::SyncError::from_db(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// What a decoder reports for a value that does not decode: the core's row-decode failure.
[[nodiscard]] inline contracts::error::DriveError row_decode() {
  return core::db::map_sqlite(core::db::SqliteFailure::conversion({"hash"}));
}

// A BLOB of exactly 32 bytes.
[[nodiscard]] inline core::db::Result<journal::Hash> hash_column(const core::db::Row& row,
                                                                 int column) {
  const auto bytes = TRY(row.get<base::Bytes>(column));
  if (bytes.size() != journal::kHashBytes) return std::unexpected(row_decode());
  journal::Hash hash{};
  std::ranges::copy(bytes, hash.begin());
  return hash;
}

// A sequence number as stored: a negative value reads as 0.
[[nodiscard]] inline std::uint64_t seq_of(std::int64_t stored) {
  return stored < 0 ? 0 : static_cast<std::uint64_t>(stored);
}

// Sequence numbers bind as signed 64-bit integers.
[[nodiscard]] inline std::int64_t seq_param(std::uint64_t seq) {
  return static_cast<std::int64_t>(seq);
}

}  // namespace tamblorix::sync::store_rows::detail
