#pragma once

// The sharing component's rows in the drive catalogue: shares, and share_events, an append-only
// hash chain per share whose details are sealed under the drive's sharing domain key. The chain
// doubles as the replay ledger of accepted invitations: an acceptance event's id is derived from
// the invitation's nonce, so the primary key refuses a second acceptance of one invitation.
//
// Every function runs on the caller's open catalogue, opens no transaction (callers that need
// one wrap the calls) and reports every database failure as Db. Appending reads the previous
// hash and then inserts without a lock of its own: callers serialise appends to one share.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/sharing/error.hpp"

namespace tamblorix::sharing::store_rows {

enum class ShareEventType : std::uint8_t {
  kCreated,
  kSent,
  kAccepted,
  kAccessed,
  kRevoked,
  kRotated
};

}  // namespace tamblorix::sharing::store_rows

// Texts for contracts::enums::as_str / from_str: the share_events.event_type column.
template <>
struct tamblorix::contracts::enums::EnumInfo<tamblorix::sharing::store_rows::ShareEventType> {
  static constexpr std::string_view kName = "ShareEventType";
  static constexpr std::array<std::string_view, 6> kTexts = {"created",  "sent",    "accepted",
                                                             "accessed", "revoked", "rotated"};
};

namespace tamblorix::sharing::store_rows {

using base::Bytes;
using base::ByteView;
using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ShareId;
using core::db::Db;
using crypto::hierarchy::DriveKeyring;
using error::Result;
using error::ShareError;

// A share event's id: a random version-4 UUID, or for an acceptance 16 bytes derived from the
// invitation's nonce (no version or variant bits). Shown and stored in UUID text form.
using ShareEventId = contracts::ids::Id<struct ShareEventIdTag>;
using EventHash = std::array<std::uint8_t, 32>;

// One shares row; fields in column order.
struct ShareRow {
  ShareId id{};
  DriveId drive_id{};
  NodeId node_id{};
  contracts::enums::ShareType share_type = contracts::enums::ShareType::kDirectRecipient;
  std::optional<Bytes> recipient_identifier_encrypted{};
  std::optional<Bytes> recipient_public_key{};
  contracts::enums::SharePermission permission = contracts::enums::SharePermission::kViewOnly;
  std::optional<Bytes> wrapped_content_key{};
  std::optional<Bytes> wrapped_metadata_key{};  // set on the owner's drive only (owner marker)
  std::optional<Bytes> invitation_encrypted{};
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at{};
  std::optional<std::int64_t> revoked_at{};
  std::optional<std::int64_t> last_accessed_at{};
  contracts::enums::ShareStatus status = contracts::enums::ShareStatus::kPending;

  friend bool operator==(const ShareRow&, const ShareRow&) = default;
};

// What a caller appends. Details, when given, are sealed; they need the drive's keys.
struct NewShareEvent {
  std::optional<nlohmann::json> details{};
  std::optional<DeviceId> actor{};
  ShareEventType event_type = ShareEventType::kCreated;
};

// One share_events row as written.
struct ShareEventRecord {
  ShareEventType event_type = ShareEventType::kCreated;
  EventHash event_hash{};
  std::optional<Bytes> details_encrypted{};  // sealed byte form: nonce, ciphertext, tag
  std::optional<Bytes> previous_event_hash{};
  ShareEventId id{};
  ShareId share_id{};
  std::int64_t created_at = 0;
  std::optional<DeviceId> actor{};

  friend bool operator==(const ShareEventRecord&, const ShareEventRecord&) = default;
};

// --- Share rows ---

[[nodiscard]] Result<void> insert_share(Db& db, const ShareRow& row);
// Status "active", last_accessed_at = now, for a pending or active share only: a revoked or
// expired share is never revived. NotFound when no pending or active row has that id.
[[nodiscard]] Result<void> activate_share(Db& db, const ShareId& id, std::int64_t now);
// Status "revoked"; revoked_at keeps an earlier revocation's time, else becomes now. NotFound
// when no row has that id.
[[nodiscard]] Result<void> revoke_share_row(Db& db, const ShareId& id, std::int64_t now);
// Empty when no row has that id. A stored id that is not a UUID, an unknown enumeration text
// or NULL in a required column fails with Db "row_decode".
[[nodiscard]] Result<std::optional<ShareRow>> get_share(Db& db, const ShareId& id);
// Oldest created first.
[[nodiscard]] Result<std::vector<ShareRow>> list_shares_for_drive(Db& db, const DriveId& drive);

// --- Event chain ---

// The event_hash of the share's newest event by insertion order (rowid) alone, so that a clock
// set back cannot make two events name one predecessor; empty for a share without events.
[[nodiscard]] Result<std::optional<Bytes>> last_event_hash(Db& db, const ShareId& share);

// The first 16 bytes of BLAKE3(nonce label, share id text, 4-byte big-endian nonce length,
// nonce), taken as they are.
[[nodiscard]] ShareEventId nonce_event_id(const ShareId& share, ByteView nonce);
// Whether an event with nonce_event_id(share, nonce) exists.
[[nodiscard]] Result<bool> nonce_seen(Db& db, const ShareId& share, ByteView nonce);

// BLAKE3 over the previous hash (nothing for a share's first event), then length-prefixed
// (4 bytes, big-endian): the hash label, the event id text, the share id text, the type's
// text, the actor's id text (empty when absent), the sealed details (empty when absent);
// then created_at as 8 bytes big-endian. Reads every field of `event` but event_hash.
[[nodiscard]] EventHash event_hash(const ShareEventRecord& event);

// The associated data of an event's sealed details: the share-event label, share, event.
[[nodiscard]] crypto::aad::Aad details_aad(const ShareId& share, const ShareEventId& event);

// Appends under a fresh random id. `keys` may be null when the event has no details.
[[nodiscard]] Result<ShareEventRecord> append_event(Db& db, const ShareId& share,
                                                    const DriveKeyring* keys,
                                                    const NewShareEvent& event, std::int64_t now);
// Details without `keys`: Internal "event_details_without_keyring"; no sharing key: Corrupt
// "domain_key"; details that do not serialise: Internal "event_details_encode"; sealing: Crypto.
// No row is written unless every step before the insert succeeded.
[[nodiscard]] Result<ShareEventRecord> append_event_with_id(Db& db, const ShareEventId& id,
                                                            const ShareId& share,
                                                            const DriveKeyring* keys,
                                                            const NewShareEvent& event,
                                                            std::int64_t now);

// The replay-safe "accepted" event under nonce_event_id(share, nonce), without details.
// Replayed when the nonce was seen, or when the insert hits the primary key on that id.
[[nodiscard]] Result<ShareEventRecord> record_acceptance(Db& db, const ShareId& share,
                                                         ByteView nonce, const DriveKeyring* keys,
                                                         const std::optional<DeviceId>& actor,
                                                         std::int64_t now);

// True only for the engine's primary-key violation (extended code 1555), the one failure of an
// acceptance's insert that means its derived id was already taken. Any other code is not a
// replay: another constraint (787, 2067), nor a failure whose code only begins with the same
// digits (15, 1546, 1550, 15550).
[[nodiscard]] bool is_derived_id_taken(const ShareError& append_failure);

// --- Replay ledger ---

// Whether an invitation nonce was already accepted for a share.
class NonceLedger {
 public:
  virtual ~NonceLedger() = default;
  [[nodiscard]] virtual Result<bool> seen(const ShareId& share, ByteView nonce) = 0;
};

// The ledger kept in share_events. Holds the catalogue by reference; it must outlive the ledger.
class ShareEventLedger final : public NonceLedger {
 public:
  explicit ShareEventLedger(Db& db) : db_(db) {}
  [[nodiscard]] Result<bool> seen(const ShareId& share, ByteView nonce) override {
    return nonce_seen(db_, share, nonce);
  }

 private:
  Db& db_;
};

}  // namespace tamblorix::sharing::store_rows
