#pragma once

// The one crossing from the catalogue's results into the sharing component's.

#include <utility>

#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/sharing/error.hpp"

namespace tamblorix::sharing {

// A result of a statement this component runs itself: any failure is Db.
template <class T>
[[nodiscard]] error::Result<T> from_db(contracts::error::Result<T>&& result) {
  return map_error(std::move(result), [](const contracts::error::DriveError& failure) {
    return error::ShareError::from_db(failure);
  });
}

// A result of a drive core operation: its error converted as any other drive error.
template <class T>
[[nodiscard]] error::Result<T> from_core(contracts::error::Result<T>&& result) {
  return map_error(std::move(result), [](const contracts::error::DriveError& failure) {
    return error::ShareError::from_drive(failure);
  });
}

// Runs `body` (returning a sharing Result) in one catalogue transaction: committed when it
// succeeds, rolled back when it fails, whose error is returned as it is. Beginning or committing
// fails as Db.
template <class Body>
[[nodiscard]] auto in_transaction(core::db::Db& db, Body&& body) -> std::invoke_result_t<Body&> {
  auto tx = TRY(from_db(core::db::Transaction::begin(db)));
  auto result = body();
  if (!result) return result;
  TRY(from_db(tx.commit()));
  return result;
}

}  // namespace tamblorix::sharing
