// The share_events table: the per-share hash chain, its sealed details, and the replay ledger
// of accepted invitations built on the event ids derived from their nonces.
#include <algorithm>

#include "db_result.hpp"
#include "prefixed.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/sharing/labels.hpp"
#include "tamblorix/sharing/store_rows.hpp"

namespace tamblorix::sharing::store_rows {
namespace {

// SQLITE_CONSTRAINT_PRIMARYKEY. Compared as a number: matching the text "15..." would also take
// in codes such as 1546 (SQLITE_IOERR_TRUNCATE) and 1550 (SQLITE_CANTOPEN_SYMLINK).
constexpr int kPrimaryKeyViolation = 1555;

using prefixed::put_i64;
using prefixed::put_item;

// The AAD holds the share and the event id, so the id must be settled before sealing and the
// details open only as those of that event. append_event_with_id calls this only for events with
// details, so a null keyring is an error just for those.
Result<Bytes> seal_details(const DriveKeyring* keys, const ShareId& share, const ShareEventId& id,
                           const nlohmann::json& details) {
  if (keys == nullptr)
    return std::unexpected(ShareError::internal("event_details_without_keyring"));
  auto key = keys->domain(crypto::hierarchy::kSharing);
  if (!key) return std::unexpected(ShareError::corrupt("domain_key"));
  std::string text;
  try {
    // nlohmann::json keeps object keys in a std::map: ascending byte order, compact.
    text = details.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(ShareError::internal("event_details_encode"));
  }
  auto sealed = TRY(
      map_error(crypto::aead::seal(key->get().span(), details_aad(share, id), base::as_bytes(text)),
                ShareError::crypto()));
  return std::move(sealed).into_bytes();
}

core::db::Result<bool> event_exists(Db& db, const ShareEventId& id) {
  auto row = TRY(db.query_optional("SELECT 1 FROM share_events WHERE id = ?1",
                                   core::db::column<std::int64_t>(0), id));
  return row.has_value();
}

}  // namespace

// Goes by rowid, the order of insertion, because created_at is whatever the caller passed and may
// repeat or run backwards. A share without events gives an empty optional, which starts its chain.
Result<std::optional<Bytes>> last_event_hash(Db& db, const ShareId& share) {
  return from_db(db.query_optional(
      "SELECT event_hash FROM share_events WHERE share_id = ?1 ORDER BY rowid DESC LIMIT 1",
      core::db::column<Bytes>(0), share));
}

// Hashes the label, the share id's text and the length-prefixed nonce, and keeps the leading
// digest bytes as the id. The same share and nonce therefore give the same id, which lets the
// table itself detect a second use.
ShareEventId nonce_event_id(const ShareId& share, ByteView nonce) {
  Bytes input;
  // 36 is the length of a UUID's text and 4 that of the nonce's length prefix: a 32-byte nonce
  // needs 72 bytes after the label. This only sets the capacity.
  input.reserve(labels::kShareNonce.size() + 36 + 4 + nonce.size());
  const ByteView label = base::as_bytes(labels::kShareNonce);
  input.insert(input.end(), label.begin(), label.end());
  const std::string share_text = share.to_string();
  input.insert(input.end(), share_text.begin(), share_text.end());
  put_item(input, nonce);
  const auto digest = crypto::blake3::blake3_hash(input);
  contracts::ids::UuidBytes id;
  std::copy_n(digest.begin(), id.size(), id.begin());
  return ShareEventId(id);
}

Result<bool> nonce_seen(Db& db, const ShareId& share, ByteView nonce) {
  return from_db(event_exists(db, nonce_event_id(share, nonce)));
}

// Stored hashes depend on this exact order and form, so a change here breaks existing chains. The
// previous hash goes in bare and is left out for the first event. The items after it carry their
// length, so "ab" then "c" hashes differently from "a" then "bc". A missing actor or missing
// details count as an empty item, four zero bytes.
EventHash event_hash(const ShareEventRecord& e) {
  Bytes input;
  if (e.previous_event_hash) {
    input.insert(input.end(), e.previous_event_hash->begin(), e.previous_event_hash->end());
  }
  put_item(input, labels::kShareEventHash);
  put_item(input, e.id.to_string());
  put_item(input, e.share_id.to_string());
  put_item(input, contracts::enums::as_str(e.event_type));
  put_item(input, e.actor ? e.actor->to_string() : std::string());
  put_item(input, e.details_encrypted ? ByteView(*e.details_encrypted) : ByteView());
  put_i64(input, e.created_at);
  return crypto::blake3::blake3_hash(input);
}

crypto::aad::Aad details_aad(const ShareId& share, const ShareEventId& event) {
  return crypto::aad::Aad(labels::kShareEvent)
      .field("share", share.to_string())
      .field("event", event.to_string());
}

Result<ShareEventRecord> append_event(Db& db, const ShareId& share, const DriveKeyring* keys,
                                      const NewShareEvent& event, std::int64_t now) {
  return append_event_with_id(db, ShareEventId::generate(), share, keys, event, now);
}

// The last hash is read and the new row inserted by separate statements. Run both in one
// transaction, as revoke_share does, or another writer could link its event to the same
// predecessor.
Result<ShareEventRecord> append_event_with_id(Db& db, const ShareEventId& id, const ShareId& share,
                                              const DriveKeyring* keys, const NewShareEvent& event,
                                              std::int64_t now) {
  ShareEventRecord record;
  record.event_type = event.event_type;
  record.id = id;
  record.share_id = share;
  record.created_at = now;
  record.actor = event.actor;
  // Sealed before hashing, since the chain covers the sealed bytes and can thus be checked without
  // the key.
  if (event.details) record.details_encrypted = TRY(seal_details(keys, share, id, *event.details));
  record.previous_event_hash = TRY(last_event_hash(db, share));
  // Must come after the other fields are set: a field changed later would no longer match its
  // hash.
  record.event_hash = event_hash(record);
  TRY(from_db(db.execute(
      "INSERT INTO share_events (id, share_id, event_type, actor_device_id, details_encrypted, "
      "created_at, previous_event_hash, event_hash) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
      record.id, record.share_id, record.event_type, record.actor, record.details_encrypted,
      record.created_at, record.previous_event_hash, ByteView(record.event_hash))));
  return record;
}

// Asks for the primary key code alone, so a violation of some other constraint, such as 2067 for
// UNIQUE, is not taken for a replay.
bool is_derived_id_taken(const ShareError& append_failure) {
  return append_failure.kind() == error::ShareErrorKind::kDb &&
         append_failure.sqlite_extended_code() == kPrimaryKeyViolation;
}

// A nonce is accepted once per share. The lookup catches the usual replay; the insert catches an
// acceptance recorded after the lookup, because both derive the same event id. Acceptance carries
// no details, so nothing is sealed.
Result<ShareEventRecord> record_acceptance(Db& db, const ShareId& share, ByteView nonce,
                                           const DriveKeyring* keys,
                                           const std::optional<DeviceId>& actor, std::int64_t now) {
  if (TRY(nonce_seen(db, share, nonce))) return std::unexpected(ShareError::replayed());
  const NewShareEvent accepted{.actor = actor, .event_type = ShareEventType::kAccepted};
  auto record = append_event_with_id(db, nonce_event_id(share, nonce), share, keys, accepted, now);
  // Only a clash of the derived id becomes a replay; other failures are returned as they are.
  if (!record && is_derived_id_taken(record.error())) {
    return std::unexpected(ShareError::replayed());
  }
  return record;
}

}  // namespace tamblorix::sharing::store_rows
