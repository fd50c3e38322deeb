#pragma once

// Gaps: entries of another device that the provider holds back below that device's signed head.
// The pull cannot take any entry past the first one missing (each names its predecessor), so a
// provider that withholds one entry withholds every later change of that device. Each gap is
// kept, one drive_settings row "journal_gap:<device id>" per device, from the pass that first
// finds it until a pass takes the device's entries up to its head again, so that the sync status
// can say which device, how many entries are missing and since when.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/core/db.hpp"
#include "tamblorix/sync/error.hpp"

namespace tamblorix::sync::journal_gaps {

using core::db::Db;
using error::Result;

struct JournalGap {
  std::string device_id;  // lowercase hyphenated
  std::uint64_t from_seq = 0;  // the first entry missing
  std::uint64_t head_seq = 0;  // the device's signed latest seq when last seen
  std::int64_t since = 0;      // unix seconds when this gap was first found

  // The entries this device cannot take: from the first missing one up to the head.
  [[nodiscard]] std::uint64_t missing() const { return head_seq - from_seq + 1; }

  friend bool operator==(const JournalGap&, const JournalGap&) = default;
};

// The gap kept for `device`, if any. A row that does not read as a gap counts as none.
[[nodiscard]] Result<std::optional<JournalGap>> find(Db& db, const contracts::ids::DriveId& drive,
                                                     std::string_view device);
// Inserts or replaces the gap of its device.
[[nodiscard]] Result<void> put(Db& db, const contracts::ids::DriveId& drive,
                               const JournalGap& gap);
// Forgets the gap of `device`; none kept is fine.
[[nodiscard]] Result<void> clear(Db& db, const contracts::ids::DriveId& drive,
                                 std::string_view device);
// Every gap kept, by device id.
[[nodiscard]] Result<std::vector<JournalGap>> list(Db& db, const contracts::ids::DriveId& drive);

}  // namespace tamblorix::sync::journal_gaps
