/*
 * Links a drive's audit rows into a BLAKE3 hash chain and checks that chain. `event_hash` feeds
 * the previous row's hash and then the row's own fields through `EventHasher` in one fixed order.
 * `verify_chain` reads the stored rows oldest first, recomputes each hash the same way and
 * compares. Rows are written with hashes from the same function, so a change to the order, the
 * context label or the encoding of a field makes rows already stored fail the check.
 */
#include "tamblorix/core/audit.hpp"

#include <blake3.h>

#include <algorithm>
#include <string>

#include "tamblorix/core/labels.hpp"

namespace tamblorix::core::audit {
namespace {

// Each part is fed with its length in front, so moving a byte from one field to the next changes
// the digest: "ab","c" goes in as 00000002 6162 00000001 63, but "a","bc" as 00000001 61 00000002
// 6263.
class EventHasher {
 public:
  EventHasher() { blake3_hasher_init(&hasher_); }

  void raw(std::span<const std::uint8_t> bytes) {
    blake3_hasher_update(&hasher_, bytes.data(), bytes.size());
  }

  // SQLite stores no value longer than 2^31 - 1 bytes, so every part of a stored row fits the
  // prefix (a longer one could only be a row that the insert refuses anyway).
  void part(std::span<const std::uint8_t> bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Big-endian on every platform: a size of 300 gives 00 00 01 2c.
    const std::uint8_t prefix[4] = {
        static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
        static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    raw(prefix);
    raw(bytes);
  }
  void part(std::string_view text) {
    part({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  // An absent id goes in as an empty part, four zero bytes, so the fields after it keep their
  // place.
  template <class Tag>
  void part(const std::optional<contracts::ids::Id<Tag>>& id) {
    part(id ? id->to_string() : std::string());
  }

  void u64(std::uint64_t value) {
    std::uint8_t bytes[8];
    // Fills from the last byte backwards, which makes the number big-endian: 258 ends in 01 02.
    for (int i = 7; i >= 0; --i, value >>= 8) bytes[i] = static_cast<std::uint8_t>(value);
    raw(bytes);
  }

  EventHash finish() {
    EventHash digest;
    blake3_hasher_finalize(&hasher_, digest.data(), digest.size());
    return digest;
  }

 private:
  blake3_hasher hasher_;
};

// Names the failed check and the row, as in "audit:chain_link:" followed by the event's id.
std::unexpected<contracts::error::DriveError> broken(std::string_view check,
                                                     const db::AuditEventId& id) {
  std::string detail = "audit:";
  detail.append(check).append(":").append(id.to_string());
  return std::unexpected(contracts::error::DriveError::drive_corrupt(std::move(detail)));
}

bool in_vocabulary(std::string_view summary) {
  return contracts::enums::from_str<AuditSummary>(summary).has_value();
}

}  // namespace

// Does not read `row.event_hash`, so it can run before that field is set; every other field must
// already have its final value.
EventHash event_hash(const AuditRow& row) {
  EventHasher h;
  // Goes in without a length prefix; the first row of a chain adds nothing here.
  if (row.previous_event_hash) h.raw(*row.previous_event_hash);
  h.part(labels::kAuditHashContext);
  h.part(row.id.to_string());
  h.part(row.drive_id.to_string());
  h.part(row.event_type);
  h.part(row.severity);
  h.part(row.device_id);
  h.part(row.node_id);
  h.part(row.share_id);
  h.part(row.summary);
  // Absent details and an empty blob hash alike.
  h.part(row.details_encrypted ? std::span<const std::uint8_t>(*row.details_encrypted)
                               : std::span<const std::uint8_t>());
  // Two's complement: a time before 1970 still hashes to one fixed value.
  h.u64(static_cast<std::uint64_t>(row.created_at));
  return h.finish();
}

// Returns the number of rows checked, 0 for a drive without events, and stops at the first row
// that fails.
Result<std::uint64_t> verify_chain(db::Db& db, const contracts::ids::DriveId& drive_id) {
  const auto rows = TRY(db::list_audit_events(db, drive_id));
  // Points into `rows`, which is not changed during the loop, so no hash is copied.
  const db::Bytes* previous = nullptr;
  for (const AuditRow& row : rows) {
    // The first row must carry no previous hash; a later row without one compares unequal and
    // fails too.
    const bool linked = previous == nullptr ? !row.previous_event_hash.has_value()
                                            : row.previous_event_hash == *previous;
    if (!linked) return broken("chain_link", row.id);
    // Compares lengths as well, so a stored hash that is cut short fails.
    if (!std::ranges::equal(event_hash(row), row.event_hash)) return broken("chain_hash", row.id);
    if (!in_vocabulary(row.summary)) return broken("summary_vocabulary", row.id);
    previous = &row.event_hash;
  }
  return rows.size();
}

}  // namespace tamblorix::core::audit
