// The share event chain, its sealed details and the replay ledger, on a real catalogue.
#include <gtest/gtest.h>

#include "drive_fixture.hpp"
#include "hex.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/sharing/store_rows.hpp"
#include "vector_file.hpp"

namespace tamblorix::sharing::store_rows {
namespace {

using crypto::testing::from_hex;
using crypto::testing::to_hex;
using error::ShareErrorKind;
using testing::DriveTest;
using testing::fixed_id;
using testing::read_vectors;

// Appends share events to a real catalogue and checks how they are hashed, chained, sealed and
// refused. SetUp gives share_ a row, since an event of an unknown share is rejected. append goes
// through the code under test, while stored reads the same row with its own SELECT, so comparing
// the two checks what was written and not just what was returned. The vector tests compute hashes
// and ids without a catalogue. An acceptance takes its id from share and nonce, so a repeated one
// shows up as a taken primary key.
class ShareEvents : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // Runs after the base SetUp because add_share works on state inherited from that fixture,
    // root_ included.
    share_ = add_share(root_).id;
  }

  // A default argument cannot name the member share_, so an absent share stands for it. A failed
  // append fails the test through must; tests that expect a failure call append_event themselves.
  ShareEventRecord append(std::int64_t now, const NewShareEvent& event = {},
                          const std::optional<ShareId>& share = std::nullopt) {
    return must(append_event(db(), share.value_or(share_), &keyring(), event, now), "appending");
  }

  // The stored row of an event, read back as a record.
  ShareEventRecord stored(const ShareEventId& event) {
    // The reader below takes columns by position, so the SELECT list and the indexes 0 to 7 have
    // to change together.
    return must(db().query_one(
                    "SELECT event_type, event_hash, details_encrypted, previous_event_hash, id, "
                    "share_id, created_at, actor_device_id FROM share_events WHERE id = ?1",
                    [](const core::db::Row& r) -> core::db::Result<ShareEventRecord> {
                      ShareEventRecord out;
                      out.event_type = TRY(r.get<ShareEventType>(0));
                      const auto hash = TRY(r.get<Bytes>(1));
                      // The lambda returns a Result, which rules out ASSERT here: it would need a
                      // void return. A wrong length is therefore reported and reading goes on.
                      EXPECT_EQ(hash.size(), out.event_hash.size());
                      // The copy takes the smaller of both sizes, so a stored hash that is too
                      // long cannot run past the fixed array, and one that is too short fills just
                      // its front.
                      std::copy_n(hash.begin(), std::min(hash.size(), out.event_hash.size()),
                                  out.event_hash.begin());
                      out.details_encrypted = TRY(r.get<std::optional<Bytes>>(2));
                      out.previous_event_hash = TRY(r.get<std::optional<Bytes>>(3));
                      out.id = TRY(r.get<ShareEventId>(4));
                      out.share_id = TRY(r.get<ShareId>(5));
                      out.created_at = TRY(r.get<std::int64_t>(6));
                      out.actor = TRY(r.get<std::optional<DeviceId>>(7));
                      return out;
                    },
                    event),
                "reading an event");
  }

  // Counts the events of all shares together, so a test with two shares sees the sum.
  std::int64_t event_count() {
    return must(
        db().query_one("SELECT COUNT(*) FROM share_events", core::db::column<std::int64_t>(0)),
        "counting events");
  }

  ShareId share_;
};

// --- Golden vectors ---

TEST(ShareEventVectors, EventHashesMatchTheFrozenLayout) {
  const auto vectors = read_vectors("event_hash", {"previous", "event_id", "share_id", "event_type",
                                                   "actor", "details", "created_at", "expect"});
  // The files come from a directory walk, so a missing one would merely shorten the loop; the
  // fixed count turns that into a failure.
  ASSERT_EQ(vectors.size(), 2u);
  for (const auto& v : vectors) {
    ShareEventRecord record;
    // The word "none" leaves the optional unset, as for the first event of a chain. The actor and
    // details fields below follow the same convention.
    if (v.at("previous") != "none") record.previous_event_hash = from_hex(v.at("previous"));
    record.id = fixed_id<ShareEventId>(v.at("event_id"));
    record.share_id = fixed_id<ShareId>(v.at("share_id"));
    record.event_type = must(contracts::enums::from_str<ShareEventType>(v.at("event_type")), "");
    if (v.at("actor") != "none") record.actor = fixed_id<DeviceId>(v.at("actor"));
    if (v.at("details") != "none") record.details_encrypted = from_hex(v.at("details"));
    record.created_at = std::stoll(v.at("created_at"));
    // record.event_hash was never filled in: the function derives the hash from the other fields,
    // and the result is compared as hex text.
    EXPECT_EQ(to_hex(event_hash(record)), v.at("expect")) << v.name;
  }
}

TEST(ShareEventVectors, NonceEventIdsMatchTheFrozenDerivation) {
  const auto vectors = read_vectors("nonce_event_id", {"share_id", "nonce", "expect"});
  ASSERT_EQ(vectors.size(), 2u);
  for (const auto& v : vectors) {
    // The vector holds the id as text, so the derived id is compared in its string form.
    EXPECT_EQ(
        nonce_event_id(fixed_id<ShareId>(v.at("share_id")), from_hex(v.at("nonce"))).to_string(),
        v.at("expect"))
        << v.name;
  }
}

// The vector's first event, appended for real, is stored with exactly the frozen hash.
TEST_F(ShareEvents, AFirstAppendStoresTheFrozenHash) {
  const auto vector = testing::read_vector(testing::data_dir() / "event_hash" / "first",
                                           {"previous", "event_id", "share_id", "event_type",
                                            "actor", "details", "created_at", "expect"});
  const auto share = fixed_id<ShareId>(vector.at("share_id"));
  // The vector names a share of its own, which needs a row before an event can refer to it.
  ASSERT_TRUE(insert_share(db(), ShareRow{.id = share, .drive_id = drive_id_, .node_id = root_}));
  // The frozen hash belongs to one given event id, hence the variant that takes the id from the
  // caller. The keyring may be null because the event has no details to seal.
  const auto record =
      must(append_event_with_id(db(), fixed_id<ShareEventId>(vector.at("event_id")), share, nullptr,
                                NewShareEvent{.event_type = ShareEventType::kAccepted},
                                std::stoll(vector.at("created_at"))),
           "appending");
  EXPECT_EQ(record.previous_event_hash, std::nullopt);
  EXPECT_EQ(to_hex(record.event_hash), vector.at("expect"));
  EXPECT_EQ(stored(record.id), record);
}

// --- The chain ---

TEST_F(ShareEvents, EachEventNamesThePreviousOneOfItsShare) {
  const auto other_share = add_share(root_).id;
  // All three events carry the time 100, and the other share's event is inserted between the two
  // of share_. Neither the time nor the last row of the whole table would therefore lead reliably
  // from second back to first.
  const auto first = append(100);
  const auto elsewhere = append(100, {}, other_share);
  const auto second =
      append(100, {.actor = DeviceId::generate(), .event_type = ShareEventType::kRevoked});

  EXPECT_EQ(first.previous_event_hash, std::nullopt);
  EXPECT_EQ(elsewhere.previous_event_hash, std::nullopt);  // chains are per share
  EXPECT_EQ(second.previous_event_hash, Bytes(first.event_hash.begin(), first.event_hash.end()));
  EXPECT_EQ(stored(second.id), second);
  // After two events the answer is the hash of the second. A share without events gives nullopt,
  // the same value its first event would store as its predecessor.
  EXPECT_EQ(must(last_event_hash(db(), share_), "reading the last hash"),
            Bytes(second.event_hash.begin(), second.event_hash.end()));
  EXPECT_EQ(must(last_event_hash(db(), ShareId::generate()), "reading the last hash"),
            std::nullopt);
}

// A clock set back must not fork the chain: the newest event is the one inserted last,
// whatever its time says.
TEST_F(ShareEvents, AppendsChainInInsertionOrderWhenTheClockGoesBack) {
  // The insertion order is 1000, 900, 900, 950. Choosing the predecessor by the highest time would
  // name the 1000 event for all three that follow, and the two at 900 could not be told apart by
  // time.
  const auto first = append(1000);
  const auto earlier = append(900);
  const auto same_second = append(900);
  const auto later = append(950);
  const auto hash_of = [](const ShareEventRecord& e) {
    return std::optional<Bytes>(Bytes(e.event_hash.begin(), e.event_hash.end()));
  };
  EXPECT_EQ(earlier.previous_event_hash, hash_of(first));
  EXPECT_EQ(same_second.previous_event_hash, hash_of(earlier));
  EXPECT_EQ(later.previous_event_hash, hash_of(same_second));
  EXPECT_EQ(must(last_event_hash(db(), share_), "reading the last hash"), hash_of(later));
}

TEST_F(ShareEvents, DetailsAreSealedCompactWithKeysInByteOrder) {
  nlohmann::json details;
  // The keys go in out of order and differ in case: "Z" is byte 0x5A, "a" 0x61 and "z" 0x7A, so
  // byte order gives Zeta, alpha, zeta. An order that ignores case would put alpha first.
  details["zeta"] = 1;
  details["Zeta"] = "x";
  // A braced list of pairs that start with strings becomes a JSON object, so this nested object
  // has to be sorted as well: a before b.
  details["alpha"] = {{"b", true}, {"a", nullptr}};
  const auto record = append(100, {.details = details, .event_type = ShareEventType::kRotated});
  ASSERT_TRUE(record.details_encrypted);
  EXPECT_EQ(stored(record.id), record);

  // The test opens the details itself, with the key of the sharing domain and associated data
  // built from share and event id, so it pins down which key and binding the append used.
  const auto& key = must(keyring().domain(crypto::hierarchy::kSharing), "sharing key").get();
  const auto opened = crypto::aead::open_bytes(key.span(), details_aad(share_, record.id),
                                               *record.details_encrypted);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()),
            R"({"Zeta":"x","alpha":{"a":null,"b":true},"zeta":1})");
  // Bound to its share and event: the associated data of any other does not open it.
  EXPECT_FALSE(crypto::aead::open_bytes(key.span(), details_aad(share_, ShareEventId::generate()),
                                        *record.details_encrypted));
  EXPECT_FALSE(crypto::aead::open_bytes(key.span(), details_aad(ShareId::generate(), record.id),
                                        *record.details_encrypted));
}

TEST_F(ShareEvents, FailuresBeforeTheInsertLeaveNoRow) {
  const struct {
    const char* what;
    const crypto::hierarchy::DriveKeyring* keys;
    nlohmann::json details;
    const char* detail;
  } cases[] = {
      {"details without the drive's keys",
       nullptr,
       {{"a", 1}},
       "share:event_details_without_keyring"},
      {"details that are not UTF-8", &keyring(), {{"a", "\xff\xfe"}}, "share:event_details_encode"},
  };
  for (const auto& c : cases) {
    // Called without must, since the failure is the expected result and its detail code is what
    // tells the cases apart.
    auto appended = append_event(db(), share_, c.keys, {.details = c.details}, 100);
    ASSERT_FALSE(appended) << c.what;
    EXPECT_EQ(appended.error().to_drive_error().detail(), c.detail);
  }
  // Checked after both cases and before the successful append below, which would add a row.
  EXPECT_EQ(event_count(), 0);
  // Without details no key is needed at all.
  EXPECT_TRUE(append_event(db(), share_, nullptr, {}, 100));
}

TEST_F(ShareEvents, AShareWithoutARowReceivesNoEvent) {
  auto appended = append_event(db(), ShareId::generate(), &keyring(), {}, 100);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind(), ShareErrorKind::kDb);
  // 787 is SQLite's foreign key code, the constraint code 19 plus 3 * 256: the catalogue itself
  // refuses the event.
  EXPECT_EQ(appended.error().to_drive_error().detail(), "share:db:sqlite:787");
}

TEST_F(ShareEvents, AnIdTakenTwiceIsAPrimaryKeyViolation) {
  const auto event = ShareEventId::generate();
  const auto first = must(append_event_with_id(db(), event, share_, nullptr, {}, 100), "");
  // The second attempt differs in type and time, so the last comparison of this test would notice
  // if it had overwritten the first row.
  auto second = append_event_with_id(db(), event, share_, nullptr,
                                     {.event_type = ShareEventType::kRevoked}, 200);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_drive_error().detail(), "share:db:sqlite:1555");
  // The check looks at the error alone. It answers true here although this id was generated and
  // not derived from a nonce.
  EXPECT_TRUE(is_derived_id_taken(second.error()));
  EXPECT_EQ(stored(event), first);
}

// --- Acceptance and the replay ledger ---

TEST_F(ShareEvents, ANonceIsAcceptedOncePerShare) {
  const Bytes nonce(16, 0x42);
  const auto actor = DeviceId::generate();
  ShareEventLedger ledger(db());
  // The same ledger object is asked before and after the acceptance, so it has to notice rows
  // written after it was constructed.
  EXPECT_FALSE(must(ledger.seen(share_, nonce), "asking the ledger"));

  const auto accepted =
      must(record_acceptance(db(), share_, nonce, &keyring(), actor, 100), "accepting");
  // The id depends on share and nonce alone, which is what makes a second acceptance collide with
  // the first.
  EXPECT_EQ(accepted.id, nonce_event_id(share_, nonce));
  EXPECT_EQ(accepted.event_type, ShareEventType::kAccepted);
  EXPECT_EQ(accepted.actor, actor);
  EXPECT_EQ(accepted.details_encrypted, std::nullopt);
  EXPECT_EQ(stored(accepted.id), accepted);
  EXPECT_TRUE(must(ledger.seen(share_, nonce), "asking the ledger"));

  // A later time does not make the nonce new: 200 instead of 100 still derives the same id, and
  // the event count stays at 1.
  auto again = record_acceptance(db(), share_, nonce, &keyring(), actor, 200);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_drive_error().detail(), "share:replayed");
  EXPECT_EQ(event_count(), 1);

  // The same nonce for another share derives another id and is no replay there.
  const auto other_share = add_share(root_).id;
  EXPECT_FALSE(must(ledger.seen(other_share, nonce), "asking the ledger"));
  // Neither keys nor an actor are needed, because an acceptance stores no details.
  const auto elsewhere =
      must(record_acceptance(db(), other_share, nonce, nullptr, std::nullopt, 300), "accepting");
  EXPECT_NE(elsewhere.id, accepted.id);
  EXPECT_EQ(event_count(), 2);
}

// Only the primary-key violation on the derived id means "already accepted"; codes that merely
// start with the same digits (I/O errors among them) are reported as they are.
TEST(RecordAcceptance, OnlyThePrimaryKeyCodeIsAReplay) {
  using contracts::error::DriveError;
  // The false cases rule out looser matches. 15 and 155 are prefixes of 1555, and 15550 begins
  // with it. 787, 1555 and 2067 all leave 19 modulo 256, so the general constraint code is not
  // enough either. The last case has the right text but the wrong error kind.
  const struct {
    ShareError failure;
    bool replay;
  } cases[] = {
      {ShareError::from_db(DriveError::internal("db:sqlite:1555")), true},
      {ShareError::from_db(DriveError::internal("db:sqlite:15")), false},  // SQLITE_PROTOCOL
      {ShareError::from_db(DriveError::internal("db:sqlite:155")), false},
      {ShareError::from_db(DriveError::internal("db:sqlite:1546")), false},  // IOERR_TRUNCATE
      {ShareError::from_db(DriveError::internal("db:sqlite:1550")), false},  // CANTOPEN_SYMLINK
      {ShareError::from_db(DriveError::internal("db:sqlite:15550")), false},
      {ShareError::from_db(DriveError::internal("db:sqlite:787")), false},   // foreign key
      {ShareError::from_db(DriveError::internal("db:sqlite:2067")), false},  // unique index
      {ShareError::from_db(DriveError::drive_corrupt("db:row_decode")), false},
      {ShareError::from_drive(DriveError::internal("db:sqlite:1555")), false},  // not a Db error
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_derived_id_taken(c.failure), c.replay) << c.failure;
  }
}

}  // namespace
}  // namespace tamblorix::sharing::store_rows
