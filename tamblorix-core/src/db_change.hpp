#pragma once

#include <string_view>

#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

// Runs a write whose count of changed rows nobody needs.
template <class... P>
[[nodiscard]] Result<void> change(Db& db, std::string_view sql, const P&... params) {
  TRY(db.execute(sql, params...));
  return {};
}

}  // namespace tamblorix::core::db
