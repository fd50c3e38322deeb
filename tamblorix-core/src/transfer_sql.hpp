#pragma once

// Pieces of the transfer queue's SQL shared by its modules.

#include <cstdint>
#include <string_view>

#include "tamblorix/core/db.hpp"
#include "tamblorix/core/transfer_queue.hpp"

// The column list of every whole-row SELECT of transfers, in TransferRow's order.
#define TRANSFER_COLUMNS                                                                     \
  "id, drive_id, provider_id, direction, object_id, node_id, version_id, status, priority, " \
  "bytes_total, bytes_completed, retry_count, next_attempt_at, created_at, started_at, "     \
  "completed_at, last_error_code, resume_token_encrypted"

// True for a transfer that is not complete, failed or cancelled.
#define TRANSFER_IS_OPEN "status NOT IN ('complete','failed','cancelled')"

namespace tamblorix::core::transfers {

// Marks the transfer failed with `code` and the new `retry_count`, inside the caller's
// transaction.
[[nodiscard]] Result<void> mark_failed(db::Db& db, const contracts::ids::TransferId& id,
                                       std::string_view code, std::int64_t retry_count,
                                       std::int64_t now);

}  // namespace tamblorix::core::transfers
