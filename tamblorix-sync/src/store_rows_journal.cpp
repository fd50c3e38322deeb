// sync_journal rows: the guarded insert, the lookups of the chain and the pending-entry reads.

#include <algorithm>

#include "store_rows_detail.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::store_rows {
namespace {

using core::db::Row;
using detail::hash_column;
using detail::lift;
using detail::seq_of;
using detail::seq_param;

// The column order is the contract with decode_journal, which reads by position 0 to 13, so a
// column added or moved here has to be added or moved there too. The trailing space separates the
// list from the FROM that journal_sql appends.
constexpr std::string_view kJournalColumns =
    "SELECT id, drive_id, device_id, sequence_number, operation_type, object_type, object_id, "
    "payload_encrypted, payload_hash, signature, parent_entry_hash, entry_hash, created_at, "
    "applied_at ";

// Keys of pending entries read per page of the walk.
constexpr std::int64_t kKeyPage = 256;

std::string journal_sql(std::string_view rest) {
  std::string text(kJournalColumns);
  text += rest;
  return text;
}

// Text fields are taken over as stored: operation_type, object_type and the signature length are
// not judged here but in to_signed_entry. The first column that fails to decode ends the row with
// that failure.
core::db::Result<JournalRow> decode_journal(const Row& row) {
  JournalRow out;
  out.id = TRY(row.get<std::string>(0));
  // The parse is only a check that the id has the form of an id; its result is dropped and out.id
  // keeps the stored text.
  if (!contracts::ids::Id<struct EntryRowTag>::parse(out.id)) {
    return std::unexpected(detail::row_decode());
  }
  out.drive_id = TRY(row.get<DriveId>(1));
  out.device_id = TRY(row.get<std::string>(2));
  out.sequence_number = seq_of(TRY(row.get<std::int64_t>(3)));
  out.operation_type = TRY(row.get<std::string>(4));
  out.object_type = TRY(row.get<std::string>(5));
  out.object_id = TRY(row.get<std::string>(6));
  out.payload_encrypted = TRY(row.get<Bytes>(7));
  out.payload_hash = TRY(hash_column(row, 8));
  out.signature = TRY(row.get<Bytes>(9));
  // The parent hash may be NULL, and hash_column accepts nothing but 32 bytes, so the column is
  // read as an optional first and a second time as a hash only when a value is there.
  if (!TRY(row.get<std::optional<Bytes>>(10))) {
    out.parent_entry_hash = std::nullopt;
  } else {
    out.parent_entry_hash = TRY(hash_column(row, 10));
  }
  out.entry_hash = TRY(hash_column(row, 11));
  out.created_at = TRY(row.get<std::int64_t>(12));
  out.applied_at = TRY(row.get<std::optional<std::int64_t>>(13));
  return out;
}

// Position of the key walk: the last key handed out. The sequence is kept in its signed form
// because it is bound straight back into the next page's query.
struct PendingKey {
  std::string device_id;
  std::int64_t seq = 0;
};

// Reads the five-column select shared by the key queries below, again by position. Payloads,
// hashes and signatures stay out, so listing many pending entries does not load their contents.
core::db::Result<JournalKey> decode_key(const Row& row) {
  JournalKey key;
  key.device_id = TRY(row.get<std::string>(0));
  key.sequence_number = seq_of(TRY(row.get<std::int64_t>(1)));
  key.operation_type = TRY(row.get<std::string>(2));
  key.object_type = TRY(row.get<std::string>(3));
  key.object_id = TRY(row.get<std::string>(4));
  return key;
}

}  // namespace

// Turns the raw texts of a row into the typed entry and refuses what does not fit as malformed,
// not as a database failure. It verifies neither the signature nor the hashes.
Result<journal::SignedEntry> JournalRow::to_signed_entry() const {
  const auto operation = contracts::enums::from_str<OperationType>(operation_type);
  if (!operation) return std::unexpected(SyncError::malformed("journal:operation_type"));
  const auto object = journal::parse_object_type(object_type);
  if (!object) return std::unexpected(SyncError::malformed("journal:object_type"));
  // Has to come before the copy at the end, which writes as many bytes as the row holds without
  // checking the room in the entry.
  if (signature.size() != journal::kSignatureBytes) {
    return std::unexpected(SyncError::malformed("journal:signature_length"));
  }
  // A NULL parent becomes the value-initialised Hash, the same value chain_tip returns for a
  // device without entries. A negative created_at becomes 0, since the entry's time is unsigned.
  journal::SignedEntry entry{
      .drive_id = drive_id.to_string(),
      .device_id = device_id,
      .seq = sequence_number,
      .operation = *operation,
      .object_type = *object,
      .object_id = object_id,
      .created_at = created_at < 0 ? 0 : static_cast<std::uint64_t>(created_at),
      .payload = payload_encrypted,
      .payload_hash = payload_hash,
      .parent_hash = parent_entry_hash.value_or(journal::Hash{}),
      .entry_hash = entry_hash};
  std::ranges::copy(signature, entry.signature.begin());
  return entry;
}

Result<std::optional<JournalRow>> entry_by_seq(Db& db, const DriveId& drive,
                                               std::string_view device_id, std::uint64_t seq) {
  return lift(
      db.query_optional(journal_sql("FROM sync_journal WHERE drive_id = ?1 AND device_id = ?2 AND "
                                    "sequence_number = ?3"),
                        decode_journal, drive, device_id, seq_param(seq)));
}

// A light form of entry_by_seq for insert_entry, which needs the hash but not the payload.
Result<std::optional<EntryState>> entry_state(Db& db, const DriveId& drive,
                                              std::string_view device_id, std::uint64_t seq) {
  return lift(db.query_optional(
      "SELECT entry_hash, applied_at FROM sync_journal WHERE drive_id = ?1 AND device_id = ?2 AND "
      "sequence_number = ?3",
      [](const Row& row) -> core::db::Result<EntryState> {
        return EntryState{.entry_hash = TRY(hash_column(row, 0)),
                          .applied_at = TRY(row.get<std::optional<std::int64_t>>(1))};
      },
      drive, device_id, seq_param(seq)));
}

// Storing is idempotent per drive, device and sequence. If a device's entry 5 is held with hash A,
// inserting A again succeeds and changes nothing, not even applied_at, while inserting hash B at 5
// fails as equivocation and the held entry stays. The entry's signature and link are not checked
// here; the pull does that before it calls.
Result<void> insert_entry(Db& db, const DriveId& drive, const journal::SignedEntry& entry,
                          std::optional<std::int64_t> applied_at) {
  const auto stored = TRY(entry_state(db, drive, entry.device_id, entry.seq));
  if (stored) {
    if (stored->entry_hash == entry.entry_hash) return {};
    return std::unexpected(SyncError::equivocation(entry.device_id, entry.seq));
  }
  // TRY leaves the function it stands in, so the lambda gives it one that returns a
  // core::db::Result; lift then turns a failure into the sync component's error.
  return lift<void>([&]() -> core::db::Result<void> {
    // The fourteen values must follow the order of the column list. The row id is derived from the
    // entry hash.
    TRY(db.execute(
        "INSERT INTO sync_journal (id, drive_id, device_id, sequence_number, operation_type, "
        "object_type, object_id, payload_encrypted, payload_hash, signature, parent_entry_hash, "
        "entry_hash, created_at, applied_at) VALUES "
        "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
        entry_row_id(entry.entry_hash), drive, entry.device_id, seq_param(entry.seq),
        entry.operation, journal::as_str(entry.object_type), entry.object_id, entry.payload,
        entry.payload_hash, entry.signature, entry.parent_hash, entry.entry_hash,
        static_cast<std::int64_t>(entry.created_at), applied_at));
    return {};
  }());
}

// The IS NULL condition keeps the first time: an entry marked at 100 and marked again at 200 stays
// at 100. Matching no row is a success as well.
Result<void> mark_applied(Db& db, const DriveId& drive, std::string_view device_id,
                          std::uint64_t seq, std::int64_t applied_at) {
  return lift<void>([&]() -> core::db::Result<void> {
    TRY(db.execute(
        "UPDATE sync_journal SET applied_at = ?4 WHERE drive_id = ?1 AND device_id = ?2 AND "
        "sequence_number = ?3 AND applied_at IS NULL",
        drive, device_id, seq_param(seq), applied_at));
    return {};
  }());
}

// Returns every pending row with its payload in one vector; for_each_unapplied walks the same
// order while loading one row at a time. Within a device, entries come in sequence order.
Result<std::vector<JournalRow>> unapplied_in_order(Db& db, const DriveId& drive) {
  return lift(db.query_all(journal_sql("FROM sync_journal WHERE drive_id = ?1 AND applied_at IS "
                                       "NULL ORDER BY device_id, sequence_number"),
                           decode_journal, drive));
}

// Each page is read completely before its keys are visited, and the next page starts from a key,
// not an offset, so a visit may mark entries applied without making the walk skip others. With 600
// pending keys the pages hold 256, 256 and 88, and the short one ends the walk; with exactly 256,
// a second, empty page ends it.
Result<void> for_each_unapplied_key(Db& db, const DriveId& drive,
                                    const std::function<Result<void>(const JournalKey&)>& visit) {
  std::optional<PendingKey> after;
  for (;;) {
    // Keyset pages: the next keys strictly after the last one seen, in the walk's order. The
    // row value lets the index start at that key instead of at the device's first entry.
    const auto keys =
        after ? TRY(lift(db.query_all(
                    "SELECT device_id, sequence_number, operation_type, object_type, object_id "
                    "FROM sync_journal WHERE drive_id = ?1 AND applied_at IS NULL AND "
                    "(device_id, sequence_number) > (?2, ?3) ORDER BY device_id, "
                    "sequence_number LIMIT ?4",
                    decode_key, drive, after->device_id, after->seq, kKeyPage)))
              : TRY(lift(db.query_all(
                    "SELECT device_id, sequence_number, operation_type, object_type, object_id "
                    "FROM sync_journal WHERE drive_id = ?1 AND applied_at IS NULL ORDER BY "
                    "device_id, sequence_number LIMIT ?2",
                    decode_key, drive, kKeyPage)));
    // The first failing visit ends the walk and is returned; later keys are not visited.
    for (const auto& key : keys) TRY(visit(key));
    // Must stay ahead of the next line, as an empty page has no last key to continue from.
    if (keys.size() < static_cast<std::size_t>(kKeyPage)) return {};
    after = PendingKey{keys.back().device_id, detail::seq_param(keys.back().sequence_number)};
  }
}

Result<void> for_each_unapplied(Db& db, const DriveId& drive,
                                const std::function<Result<void>(const JournalRow&)>& visit) {
  return for_each_unapplied_key(db, drive, [&](const JournalKey& key) -> Result<void> {
    // The row is read again at its turn because the page of keys may be out of date by then.
    const auto row = TRY(entry_by_seq(db, drive, key.device_id, key.sequence_number));
    // An earlier visit may have applied it meanwhile; it is no longer pending.
    if (row && !row->applied_at) TRY(visit(*row));
    return {};
  });
}

// The operation is bound as the enum, as insert_entry binds it, so the comparison meets the form
// that was stored.
Result<std::vector<JournalKey>> unapplied_keys_of_operation(Db& db, const DriveId& drive,
                                                            OperationType operation) {
  // "+" steers SQLite to the index of pending entries and a sort of the few found, rather than
  // a walk of every entry ever stored in order.
  return lift(db.query_all(
      "SELECT device_id, sequence_number, operation_type, object_type, object_id FROM "
      "sync_journal WHERE drive_id = ?1 AND operation_type = ?2 AND applied_at IS NULL ORDER BY "
      "+device_id, sequence_number",
      decode_key, drive, operation));
}

Result<std::vector<JournalKey>> unapplied_keys_for_device(Db& db, const DriveId& drive,
                                                          std::string_view device_id) {
  return lift(db.query_all(
      "SELECT device_id, sequence_number, operation_type, object_type, object_id FROM "
      "sync_journal WHERE drive_id = ?1 AND device_id = ?2 AND applied_at IS NULL ORDER BY "
      "sequence_number",
      decode_key, drive, device_id));
}

// Feeds the pull's budget: fetch_entries subtracts this count from kUnappliedBudget to decide how
// many more entries it may take from the device.
Result<std::uint64_t> count_unapplied_for_device(Db& db, const DriveId& drive,
                                                 std::string_view device_id) {
  const auto count = TRY(lift(db.query_one(
      "SELECT COUNT(*) FROM sync_journal WHERE drive_id = ?1 AND device_id = ?2 AND applied_at "
      "IS NULL",
      core::db::column<std::int64_t>(0), drive, device_id)));
  return seq_of(count);
}

// Looks at applied and pending entries alike, from any device of the drive, and stops at the first
// match.
Result<bool> entry_exists_for_object(Db& db, const DriveId& drive, std::string_view operation,
                                     std::string_view object_id) {
  const auto found = TRY(lift(db.query_optional(
      "SELECT 1 FROM sync_journal WHERE drive_id = ?1 AND operation_type = ?2 AND object_id = ?3 "
      "LIMIT 1",
      core::db::column<std::int64_t>(0), drive, operation, object_id)));
  return found.has_value();
}

// Applied entries are included too; only the named device's own are left out.
Result<std::vector<JournalRow>> entries_for_object_excluding_device(Db& db, const DriveId& drive,
                                                                    std::string_view operation,
                                                                    std::string_view object_id,
                                                                    std::string_view device_id) {
  return lift(db.query_all(
      journal_sql("FROM sync_journal WHERE drive_id = ?1 AND operation_type = ?2 AND object_id = "
                  "?3 AND device_id <> ?4 ORDER BY device_id, sequence_number"),
      decode_journal, drive, operation, object_id, device_id));
}

// The highest sequence held, not the number of entries: 1, 2 and 5 give 5. MAX over no rows is
// NULL, which COALESCE turns into 0, so an unknown device reads as 0 and the pull starts at entry
// 1.
Result<std::uint64_t> last_seq(Db& db, const DriveId& drive, std::string_view device_id) {
  const auto seq = TRY(lift(db.query_one(
      "SELECT COALESCE(MAX(sequence_number), 0) FROM sync_journal WHERE drive_id = ?1 AND "
      "device_id = ?2",
      core::db::column<std::int64_t>(0), drive, device_id)));
  return seq_of(seq);
}

// The hash that the next entry must name as its parent. It comes from the row with the highest
// sequence, the one last_seq reports, so the two describe the same point of the chain.
Result<journal::Hash> chain_tip(Db& db, const DriveId& drive, std::string_view device_id) {
  const auto stored = TRY(lift(db.query_optional(
      "SELECT entry_hash FROM sync_journal WHERE drive_id = ?1 AND device_id = ?2 ORDER BY "
      "sequence_number DESC LIMIT 1",
      core::db::column<Bytes>(0), drive, device_id)));
  if (!stored) return journal::Hash{};
  // The column is read as plain bytes so that a wrong length is reported as a malformed chain tip,
  // not as a database failure. The check also keeps the copy below within the hash.
  if (stored->size() != journal::kHashBytes) {
    return std::unexpected(SyncError::malformed("journal:chain_tip"));
  }
  journal::Hash hash{};
  std::ranges::copy(*stored, hash.begin());
  return hash;
}

}  // namespace tamblorix::sync::store_rows
