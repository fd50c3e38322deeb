/*
 * Stores a device's journal gap as a JSON setting of the drive, under a key made of a fixed prefix
 * and the device id. The id is not in the JSON, so a listing recovers it from the key. Both the
 * single lookup and the listing go through one decoder, which treats text it cannot accept as no
 * gap, while database errors still reach the caller.
 */
#include "tamblorix/sync/journal_gaps.hpp"

#include <nlohmann/json.hpp>

#include "store_rows_detail.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/setting_records.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::journal_gaps {
namespace {

using store_rows::detail::lift;

constexpr std::string_view kKeyPrefix = "journal_gap:";

std::string key_of(std::string_view device) { return std::string(kKeyPrefix).append(device); }

// {"fromSeq":n,"headSeq":m,"since":t}; anything else is no gap (a later pass writes it anew).
std::optional<JournalGap> decode(std::string_view device, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // A syntax error gives a discarded value instead of an exception; that is not an object, so the
  // next check drops it too.
  const auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto from = value.find("fromSeq");
  const auto head = value.find("headSeq");
  const auto since = value.find("since");
  if (from == value.end() || head == value.end() || since == value.end() ||
      !from->is_number_unsigned() || !head->is_number_unsigned() || !since->is_number_integer()) {
    return std::nullopt;
  }
  JournalGap gap{.device_id = std::string(device),
                 .from_seq = from->get<std::uint64_t>(),
                 .head_seq = head->get<std::uint64_t>(),
                 .since = since->get<std::int64_t>()};
  // A gap holds at least one entry, and seq starts at 1: 5 to 5 is kept, 5 to 4 and 0 to 4 are
  // dropped.
  if (gap.from_seq == 0 || gap.head_seq < gap.from_seq) return std::nullopt;
  return gap;
}

}  // namespace

Result<std::optional<JournalGap>> find(Db& db, const contracts::ids::DriveId& drive,
                                       std::string_view device) {
  const auto setting = TRY(store_rows::get_setting(db, drive, key_of(device)));
  if (!setting) return std::optional<JournalGap>{};
  return decode(device, setting->value_json);
}

// The gap must satisfy the range check in decode, or it will read back as none. The row's update
// time is `since`, not the time of the write.
Result<void> put(Db& db, const contracts::ids::DriveId& drive, const JournalGap& gap) {
  const nlohmann::ordered_json value = {
      {"fromSeq", gap.from_seq}, {"headSeq", gap.head_seq}, {"since", gap.since}};
  return store_rows::put_setting(db, drive, key_of(gap.device_id), value.dump(), std::nullopt,
                                 gap.since);
}

Result<void> clear(Db& db, const contracts::ids::DriveId& drive, std::string_view device) {
  return lift(core::db::delete_setting(db, drive, key_of(device)));
}

Result<std::vector<JournalGap>> list(Db& db, const contracts::ids::DriveId& drive) {
  const auto rows = TRY(lift(core::db::list_settings_with_prefix(db, drive, kKeyPrefix)));
  std::vector<JournalGap> gaps;
  for (const auto& [key, text] : rows) {
    // Skips a row that does not decode, so one bad record cannot hide the other gaps.
    if (auto gap = decode(std::string_view(key).substr(kKeyPrefix.size()), text)) {
      gaps.push_back(std::move(*gap));
    }
  }
  return gaps;
}

}  // namespace tamblorix::sync::journal_gaps
