/*
 * Checks the audit log as a hash chain per drive: what append writes, what verify_chain accepts
 * and how it names damage, how details are sealed, and that a failed or rolled-back append leaves
 * no row. The fixture gives each test a catalogue, one drive and a keyring for it. Its helpers
 * write rows through append, or chain them by hand where a test needs times or summaries that
 * append would not produce.
 */
#include "tamblorix/core/audit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audit_append.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "test_support.hpp"

namespace tamblorix::core::audit {
namespace {

using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::error::Severity;
using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using crypto::hierarchy::DriveKeyring;
using base::SecretBytes;
using db::AuditEventId;
using db::Bytes;
using nlohmann::ordered_json;

// Carries no details, so it can be appended without a keyring.
AuditEvent locked_event() {
  return AuditEvent{.event_type = AuditEventType::kLocked, .summary = AuditSummary::kDriveLocked};
}

class AuditLog : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive().id;
    auto master = crypto::rng::random_secret(32);
    // The domain keys and the keyring are bound to the id of drive_, so drive_ has to be set
    // before this.
    const auto wrapped =
        must(crypto::hierarchy::new_domain_keys(master, drive_.to_string()), "making domain keys");
    keyring_.emplace(must(DriveKeyring::unlock(std::move(master), drive_.to_string(), wrapped),
                          "unlocking the keyring"));
  }

  // Records a failure without stopping the test and then returns an empty row, so a later
  // comparison may fail as well. Tests that expect an error call audit::append directly.
  AuditRow append(const DriveId& drive, const AuditEvent& event = locked_event(),
                  const DriveKeyring* keyring = nullptr) {
    auto row = audit::append(db(), drive, keyring, event);
    EXPECT_TRUE(row) << row.error().detail();
    return row ? *row : AuditRow{};
  }

  std::vector<AuditRow> rows(const DriveId& drive) {
    auto listed = db::list_audit_events(db(), drive);
    EXPECT_TRUE(listed) << listed.error().detail();
    return listed ? *listed : std::vector<AuditRow>{};
  }

  // A row chained by hand after `previous`, for the cases append cannot make.
  AuditRow insert_chained(const AuditRow* previous, std::int64_t created_at,
                          std::string summary = "drive locked") {
    AuditRow row{.id = AuditEventId::generate(),
                 .drive_id = drive_,
                 .event_type = "locked",
                 .severity = "info",
                 .summary = std::move(summary),
                 .created_at = created_at};
    // The link has to be in place before event_hash runs, since the hash is computed over the row
    // as it stands. A null `previous` makes the row the start of a chain.
    if (previous != nullptr) row.previous_event_hash = previous->event_hash;
    const EventHash hash = event_hash(row);
    row.event_hash.assign(hash.begin(), hash.end());
    EXPECT_TRUE(db::insert_audit_event(db(), row));
    return row;
  }

  DriveId drive_;
  std::optional<DriveKeyring> keyring_;
};

TEST_F(AuditLog, AppendsChainPerDriveAndVerify) {
  // A drive without events has a valid chain of length 0; the result is the number of rows
  // verified.
  EXPECT_EQ(verify_chain(db(), drive_), 0u);
  const DriveId other = add_drive().id;
  const NodeId node = NodeId::generate();
  const DeviceId device = DeviceId::generate();

  const AuditRow first = append(drive_, {.event_type = AuditEventType::kDriveCreated,
                                         .summary = AuditSummary::kDriveCreated,
                                         .node_id = node});
  // This row of the other drive lands between the two of drive_. The second row must still link to
  // the first, which shows that the chains do not mix.
  append(other);
  const AuditRow second = append(drive_, {.event_type = AuditEventType::kUnlockFailed,
                                          .severity = Severity::kWarning,
                                          .summary = AuditSummary::kDriveUnlockFailed,
                                          .device_id = device});

  EXPECT_EQ(first.previous_event_hash, std::nullopt);
  EXPECT_EQ(second.previous_event_hash, first.event_hash);
  EXPECT_EQ(first.event_type, "drive_created");
  EXPECT_EQ(second.severity, "warning");
  EXPECT_EQ(second.summary, "drive unlock failed");
  EXPECT_EQ(first.node_id, node);
  EXPECT_EQ(second.device_id, device);
  EXPECT_EQ(rows(drive_), (std::vector<AuditRow>{first, second}));
  EXPECT_EQ(verify_chain(db(), drive_), 2u);
  EXPECT_EQ(verify_chain(db(), other), 1u);
}

// Times equal or going backwards do not reorder the chain: it follows insertion.
TEST_F(AuditLog, ChainFollowsInsertionNotTime) {
  // The times run 500, 500, 400, so sorting by time would put c first, and a and b would tie. The
  // chain still verifies as a, b, c, and the next append links to c, the last inserted and not the
  // latest.
  const AuditRow a = insert_chained(nullptr, 500);
  const AuditRow b = insert_chained(&a, 500);
  const AuditRow c = insert_chained(&b, 400);
  EXPECT_EQ(rows(drive_), (std::vector<AuditRow>{a, b, c}));
  EXPECT_EQ(verify_chain(db(), drive_), 3u);
  EXPECT_EQ(append(drive_).previous_event_hash, c.event_hash);
}

// Each damage is done to a fresh three-row chain; the detail names the check and the row.
TEST_F(AuditLog, DamageIsFoundWithItsKindAndRow) {
  struct Case {
    const char* name;
    const char* sql;  // ?a, ?b, ?c stand for the quoted ids of the three rows
    const char* check;
    char row;
  };
  // Verification reports the first bad row in insertion order. With b deleted, c still holds b's
  // hash while its predecessor is now a, so c fails the link check. Overwriting a's hash also
  // breaks b's link, but a is reported because it comes first. The swap goes through 'x' so that
  // two rows never share an id; afterwards the first row carries b's id, which is why 'b' is
  // expected.
  const Case cases[] = {
      {"middle row deleted", "DELETE FROM audit_events WHERE id = ?b", "chain_link", 'c'},
      {"severity", "UPDATE audit_events SET severity = 'critical' WHERE id = ?b", "chain_hash",
       'b'},
      {"created_at", "UPDATE audit_events SET created_at = created_at + 1 WHERE id = ?b",
       "chain_hash", 'b'},
      {"event_type", "UPDATE audit_events SET event_type = 'unlock_failed' WHERE id = ?b",
       "chain_hash", 'b'},
      {"node_id", "UPDATE audit_events SET node_id = ?a WHERE id = ?b", "chain_hash", 'b'},
      {"details", "UPDATE audit_events SET details_encrypted = x'00' WHERE id = ?c", "chain_hash",
       'c'},
      {"event_hash", "UPDATE audit_events SET event_hash = x'00' WHERE id = ?a", "chain_hash", 'a'},
      {"summary, within the vocabulary",
       "UPDATE audit_events SET summary = 'drive created' WHERE id = ?b", "chain_hash", 'b'},
      {"first row given a previous hash",
       "UPDATE audit_events SET previous_event_hash = event_hash WHERE id = ?a", "chain_link", 'a'},
      {"previous hash cleared", "UPDATE audit_events SET previous_event_hash = NULL WHERE id = ?c",
       "chain_link", 'c'},
      {"rows swapped",
       "UPDATE audit_events SET id = 'x' WHERE id = ?a; "
       "UPDATE audit_events SET id = ?a WHERE id = ?b; UPDATE audit_events SET id = ?b WHERE id = "
       "'x'",
       "chain_hash", 'b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new drive starts a new chain, so damage from the cases before cannot show up here.
    drive_ = add_drive().id;
    // A braced list is evaluated left to right, so ids[0], ids[1] and ids[2] follow insertion
    // order and match a, b and c.
    const std::string ids[] = {append(drive_).id.to_string(), append(drive_).id.to_string(),
                               append(drive_).id.to_string()};
    std::string text = c.sql;
    // Each placeholder is two characters, and its letter picks the id: ?b gives 'b' - 'a' = 1, so
    // ids[1] in quotes. The ids hold no question mark, so every round leaves one fewer and the
    // loop ends.
    for (std::size_t at; (at = text.find('?')) != std::string::npos;) {
      text.replace(at, 2, "'" + ids[text[at + 1] - 'a'] + "'");
    }
    sql(text);

    const auto verified = verify_chain(db(), drive_);
    ASSERT_FALSE(verified);
    // The whole error is compared, so its kind counts as well as the text. For the deleted middle
    // row the detail is "audit:chain_link:" followed by the id of c.
    EXPECT_EQ(verified.error(),
              DriveError::drive_corrupt(std::string("audit:") + c.check + ":" + ids[c.row - 'a']));
  }
}

// The hash matches, so only the vocabulary check can catch it.
TEST_F(AuditLog, SummaryOutsideTheVocabularyBreaksTheChain) {
  // The second summary ends in a space, which is all that sets it apart from the known "drive
  // created". The match therefore has to be exact, without trimming.
  const AuditRow a = insert_chained(nullptr, 100);
  const AuditRow b = insert_chained(&a, 100, "drive created ");
  const auto verified = verify_chain(db(), drive_);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().detail(), "audit:summary_vocabulary:" + b.id.to_string());
}

TEST_F(AuditLog, DetailsAreSealedCompactlyToTheDriveAndRow) {
  const ordered_json details = {{"bytes", 5}, {"chunks", 1}, {"version", "v"}};
  const AuditRow row = append(drive_,
                              {.event_type = AuditEventType::kFileImported,
                               .summary = AuditSummary::kFileImported,
                               .details = &details},
                              &*keyring_);
  ASSERT_TRUE(row.details_encrypted);
  EXPECT_EQ(rows(drive_), std::vector<AuditRow>{row});
  // Verification takes no keyring, so a locked drive's chain can be checked without opening the
  // details.
  EXPECT_EQ(verify_chain(db(), drive_), 1u);

  // The label is spelled out so that changing it fails here too.
  const auto aad_for = [&](const std::string& drive, const std::string& id) {
    return crypto::aad::Aad("tamblorix/audit/details/v1").field("drive", drive).field("id", id);
  };
  // The details are opened here with the drive's "audit" key and without the log's own code, which
  // pins the stored format: key, label, field order and compact JSON.
  const auto& key = must(keyring_->domain("audit"), "the audit key").get();
  const auto opened = crypto::aead::open_bytes(
      key.span(), aad_for(drive_.to_string(), row.id.to_string()), *row.details_encrypted);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), R"({"bytes":5,"chunks":1,"version":"v"})");
  // The same key and bytes with another row's id must not open, so sealed details cannot be moved
  // from one row to another.
  EXPECT_FALSE(crypto::aead::open_bytes(
      key.span(), aad_for(drive_.to_string(), AuditEventId::generate().to_string()),
      *row.details_encrypted));
}

TEST_F(AuditLog, FailedAppendWritesNothing) {
  const ordered_json details = {{"bytes", 1}};
  // The byte 0xff occurs nowhere in valid UTF-8, so this text cannot be written as JSON.
  const ordered_json not_utf8 = {{"name", std::string("\xff")}};
  struct Case {
    const char* name;
    const DriveKeyring* keyring;
    const ordered_json* details;
    bool known_drive;
    DriveError error;
  };
  // Each case fails at a different step: the missing keyring, the encoding of the details, and the
  // insert itself. The last has a usable keyring and valid details, so its error comes from the
  // database.
  const Case cases[] = {
      {"details without keyring", nullptr, &details, true,
       DriveError::internal("audit:details_without_keyring")},
      {"details that are not UTF-8", &*keyring_, &not_utf8, true,
       DriveError::internal("audit:details_encode")},
      {"unknown drive", &*keyring_, &details, false, DriveError::internal("db:sqlite:787")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DriveId drive = c.known_drive ? drive_ : DriveId::generate();
    AuditEvent event = locked_event();
    event.details = c.details;
    const auto appended = audit::append(db(), drive, c.keyring, event);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), c.error);
    // The count is taken for the drive that was used, so for the unknown drive it also shows that
    // no orphan row was left.
    EXPECT_EQ(rows(drive).size(), 0u);
  }

  // No keyring holds a key that cannot seal; only the step after the lookup can be given one.
  const auto short_key = crypto::rng::random_secret(31);
  // append_with_key takes the key directly, which lets a 31-byte one reach the sealing step.
  AuditEvent event = locked_event();
  event.details = &details;
  const auto appended = append_with_key(db(), drive_, &short_key, event);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), DriveError::internal("audit:details_seal"));
  EXPECT_EQ(rows(drive_).size(), 0u);
}

TEST_F(AuditLog, AppendInARolledBackTransactionLeavesNothing) {
  const ordered_json details = {{"bytes", 1}};
  const auto result = db::with_transaction(db(), [&]() -> Result<void> {
    TRY(audit::append(db(), drive_, &*keyring_,
                      {.event_type = AuditEventType::kFileImported,
                       .summary = AuditSummary::kFileImported,
                       .details = &details}));
    // The append has succeeded by now; returning an error is what makes with_transaction roll
    // back. The last hash must be gone along with the row, or the next append would link to an
    // event that does not exist.
    return std::unexpected(DriveError::internal("test:abandon"));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(rows(drive_).size(), 0u);
  const auto last = db::last_audit_hash(db(), drive_);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, std::nullopt);
}

}  // namespace
}  // namespace tamblorix::core::audit
