/*
 * Exercises the catalogue functions for drives, key envelopes, domain keys and providers against a
 * real SQLite database. Most tests insert rows through the typed functions, read them back and
 * compare whole rows, which covers both directions of the column mapping. Where the typed
 * functions cannot produce a state, such as a retired envelope or an undecodable value, raw SQL
 * changes the stored row first. Failures are checked by their detail text, which carries either
 * SQLite's extended result code or the row decoding error.
 */
#include "tamblorix/core/drive_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::ProviderType;
using contracts::error::ErrorKind;
using contracts::ids::DriveId;
using contracts::ids::EnvelopeId;
using contracts::ids::ProviderId;
using testing::bytes;

class DriveRecords : public testing::CatalogueTest {
 protected:
  // Inserts the row and returns a copy for later comparison, so a caller that changes the copy
  // does not change the stored row. The caller picks created_at because the order of active
  // envelopes depends on it.
  EnvelopeRow envelope(const DriveId& drive, std::string type, std::int64_t created_at) {
    EnvelopeRow row{.id = EnvelopeId::generate(),
                    .drive_id = drive,
                    .envelope_type = std::move(type),
                    .nonce = Bytes(24, 7),
                    .wrapped_drive_key = Bytes(48, 9),
                    .created_at = created_at};
    EXPECT_TRUE(insert_key_envelope(db(), row));
    return row;
  }

  // Only builds the row, unlike envelope(): the caller sets further fields and inserts it itself.
  // The drive must already exist by then.
  ProviderRow provider(const DriveId& drive, std::int64_t created_at) {
    return ProviderRow{.id = ProviderId::generate(),
                       .drive_id = drive,
                       .provider_type = ProviderType::kWebdav,
                       .created_at = created_at,
                       .updated_at = created_at};
  }
};

TEST_F(DriveRecords, DriveRowsRoundTripWithAndWithoutOptionalColumns) {
  const DriveRow plain = add_drive(100);
  DriveRow full{.id = DriveId::generate(),
                .version = 1,
                .display_name_encrypted = bytes("sealed"),
                .created_at = 200,
                .updated_at = 201,
                .last_unlocked_at = 202,
                .last_locked_at = 203,
                .lock_timeout_seconds = 60,
                .encryption_version = 1,
                .key_derivation_version = 1,
                .default_provider_id = ProviderId::generate(),
                .sync_enabled = true,
                .local_cache_limit_bytes = 1,
                .trash_retention_days = 7,
                .version_retention_json = "{}",
                .key_rotation_status = "rotating"};
  ASSERT_TRUE(insert_drive(db(), full));

  // The plain row leaves optional columns unset and the full one sets them, so both null and
  // stored values pass through the decoder.
  for (const DriveRow& row : {plain, full}) {
    auto read = get_drive(db(), row.id);
    ASSERT_TRUE(read) << read.error().detail();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, row);
  }
  auto missing = get_drive(db(), DriveId::generate());
  // An id that is not found is a successful read holding an empty optional, so callers must check
  // two levels: first the result, then the optional.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  auto twice = insert_drive(db(), full);
  ASSERT_FALSE(twice);
  // 1555 is SQLite's extended code for a primary key conflict: 19 (constraint) + 6 * 256.
  EXPECT_EQ(twice.error().detail(), "db:sqlite:1555");
}

TEST_F(DriveRecords, DriveIdsComeOldestFirst) {
  auto none = list_drive_ids(db());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Inserted as 300, 100, 200, so neither insertion order nor its reverse would give the expected
  // 100, 200, 300.
  const DriveRow later = add_drive(300);
  const DriveRow first = add_drive(100);
  const DriveRow middle = add_drive(200);
  auto ids = list_drive_ids(db());
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<DriveId>{first.id, middle.id, later.id}));
}

TEST_F(DriveRecords, LockAndUnlockTimesSetUpdatedAtAlike) {
  const DriveRow drive = add_drive(100);
  ASSERT_TRUE(set_drive_unlocked_at(db(), drive.id, 500));
  auto read = get_drive(db(), drive.id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->last_unlocked_at, 500);
  EXPECT_EQ((*read)->updated_at, 500);
  EXPECT_EQ((*read)->last_locked_at, std::nullopt);

  ASSERT_TRUE(set_drive_locked_at(db(), drive.id, 600));
  read = get_drive(db(), drive.id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->last_locked_at, 600);
  // Locking leaves the unlock time at 500 and moves only last_locked_at and updated_at to 600.
  EXPECT_EQ((*read)->last_unlocked_at, 500);
  EXPECT_EQ((*read)->updated_at, 600);

  // An unknown drive is no error.
  EXPECT_TRUE(set_drive_locked_at(db(), DriveId::generate(), 1));
  EXPECT_TRUE(set_drive_unlocked_at(db(), DriveId::generate(), 1));
}

TEST_F(DriveRecords, StoredValuesDecodeByTheSharedRules) {
  const DriveRow drive = add_drive(100);
  // Any nonzero integer reads as true, not just 1. The statement has no WHERE, which is harmless
  // here as the test has a single drive.
  sql("UPDATE drives SET sync_enabled = 2");
  auto read = get_drive(db(), drive.id);
  ASSERT_TRUE(read && *read);
  EXPECT_TRUE((*read)->sync_enabled);

  sql("UPDATE drives SET default_provider_id = 'not-a-uuid'");
  read = get_drive(db(), drive.id);
  // One undecodable column fails the whole read with an error. It is not reported as an empty
  // optional, which would make a damaged drive look like an absent one.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::kDriveCorrupt);
  EXPECT_EQ(read.error().detail(), "db:row_decode");
}

TEST_F(DriveRecords, ActiveEnvelopesAreTheUnretiredOnesOfOneDriveAndTypeNewestFirst) {
  const DriveRow drive = add_drive();
  const DriveRow other_drive = add_drive();
  const EnvelopeRow old_one = envelope(drive.id, "passphrase", 10);
  const EnvelopeRow new_one = envelope(drive.id, "passphrase", 30);
  // Created at 40, this is the newest passphrase envelope of the drive, so it would come first in
  // the result if retired rows were not filtered out.
  EnvelopeRow retired = envelope(drive.id, "passphrase", 40);
  // These two are newer still, and each differs from the query in one respect only: the first in
  // its type, the second in its drive.
  envelope(drive.id, "recovery_package", 50);
  envelope(other_drive.id, "passphrase", 60);
  ASSERT_TRUE(db().execute("UPDATE key_envelopes SET retired_at = 45 WHERE id = ?1", retired.id));

  auto active = active_envelopes(db(), drive.id, "passphrase");
  ASSERT_TRUE(active) << active.error().detail();
  EXPECT_EQ(*active, (std::vector<EnvelopeRow>{new_one, old_one}));

  // This call already stores a backup envelope. The copy then gets a new id and the optional KDF
  // fields and is inserted as a second row, hence the size of 2 below.
  EnvelopeRow full = envelope(drive.id, "backup", 70);
  full.id = EnvelopeId::generate();
  full.kdf_type = "argon2id";
  full.kdf_parameters_json = R"({"memoryKib":131072,"passes":3,"lanes":4})";
  full.salt = Bytes(16, 3);
  full.retired_at = std::nullopt;
  ASSERT_TRUE(insert_key_envelope(db(), full));
  auto backups = active_envelopes(db(), drive.id, "backup");
  ASSERT_TRUE(backups);
  ASSERT_EQ(backups->size(), 2u);
  // Both were created in the same second, so their order is not defined.
  EXPECT_THAT(*backups, ::testing::Contains(full));
}

TEST_F(DriveRecords, RetiringKeepsTheChosenEnvelopeAndEarlierRetirements) {
  const DriveRow drive = add_drive();
  // The envelope to keep is the oldest one not retired, so an implementation that kept the newest
  // instead of the given id would fail.
  const EnvelopeRow keep = envelope(drive.id, "passphrase", 10);
  envelope(drive.id, "passphrase", 20);
  envelope(drive.id, "passphrase", 30);
  const EnvelopeRow already = envelope(drive.id, "passphrase", 5);
  ASSERT_TRUE(db().execute("UPDATE key_envelopes SET retired_at = 6 WHERE id = ?1", already.id));
  envelope(drive.id, "os_keystore", 40);

  auto retired = retire_envelopes_except(db(), drive.id, "passphrase", keep.id, 99);
  ASSERT_TRUE(retired);
  // Counts only rows newly retired, those created at 20 and 30. The kept one, the one retired
  // earlier and the other type are not counted.
  EXPECT_EQ(*retired, 2u);

  auto times = db().query_all("SELECT retired_at FROM key_envelopes ORDER BY created_at",
                              column<std::optional<std::int64_t>>(0));
  ASSERT_TRUE(times);
  // created at 5 (retired before), 10 (kept), 20, 30, 40 (another type)
  EXPECT_EQ(*times,
            (std::vector<std::optional<std::int64_t>>{6, std::nullopt, 99, 99, std::nullopt}));

  auto again = retire_envelopes_except(db(), drive.id, "passphrase", keep.id, 100);
  ASSERT_TRUE(again);
  // With everything else already retired nothing matches, so repeating the call is harmless and
  // the time 99 is not replaced by 100.
  EXPECT_EQ(*again, 0u);
}

TEST_F(DriveRecords, EnvelopeConstraintsMapToTheEngineCode) {
  EnvelopeRow orphan{.id = EnvelopeId::generate(),
                     .drive_id = DriveId::generate(),
                     .envelope_type = "passphrase",
                     .nonce = Bytes(24),
                     .wrapped_drive_key = Bytes(48),
                     .created_at = 1};
  auto no_drive = insert_key_envelope(db(), orphan);
  ASSERT_FALSE(no_drive);
  // 787 is SQLite's foreign key violation, 19 + 3 * 256: the random drive id has no row in the
  // drives table.
  EXPECT_EQ(no_drive.error().detail(), "db:sqlite:787");

  // Gives the row a real drive, so that the capital letter in the type is the only thing left to
  // refuse.
  orphan.drive_id = add_drive().id;
  orphan.envelope_type = "Passphrase";
  auto bad_type = insert_key_envelope(db(), orphan);
  ASSERT_FALSE(bad_type);
  // 275 is a failed CHECK constraint, 19 + 1 * 256.
  EXPECT_EQ(bad_type.error().detail(), "db:sqlite:275");
}

TEST_F(DriveRecords, DomainKeysComeInByteOrderOfTheirNames) {
  const DriveRow drive = add_drive();
  const DriveRow other = add_drive();
  // The capital in "Zeta" tells byte order from alphabetical order: 'Z' is 0x5A and sorts before
  // 'a' at 0x61, while an order ignoring case would put it last.
  for (const char* domain : {"file-content", "audit", "backup", "Zeta"}) {
    ASSERT_TRUE(insert_domain_key(
        db(), DomainKeyRow{.drive_id = drive.id, .domain = domain, .wrapped_key = bytes(domain)}));
  }
  // The same domain name under another drive is accepted, so names need to be unique only within
  // one drive.
  ASSERT_TRUE(insert_domain_key(
      db(),
      DomainKeyRow{
          .drive_id = other.id, .domain = "audit", .wrapped_key = bytes("x"), .rotated_at = 5}));

  auto keys = load_domain_keys(db(), drive.id);
  ASSERT_TRUE(keys);
  std::vector<std::string> domains;
  for (const auto& key : *keys) {
    domains.push_back(key.domain);
    EXPECT_EQ(key.wrapped_key, bytes(key.domain));
    EXPECT_EQ(key.drive_id, drive.id);
  }
  EXPECT_EQ(domains, (std::vector<std::string>{"Zeta", "audit", "backup", "file-content"}));

  // A different wrapped key does not help: the insert is refused on drive and domain, and does not
  // replace the stored key.
  auto twice = insert_domain_key(
      db(), DomainKeyRow{.drive_id = drive.id, .domain = "audit", .wrapped_key = bytes("y")});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().detail(), "db:sqlite:1555");
}

TEST_F(DriveRecords, ProvidersRoundTripAndListOldestFirst) {
  const DriveRow drive = add_drive();
  ProviderRow second = provider(drive.id, 20);
  second.provider_type = ProviderType::kS3Compatible;
  second.display_name_encrypted = bytes("n");
  second.endpoint_encrypted = bytes("e");
  second.bucket_or_root_encrypted = bytes("b");
  second.credential_reference = "keychain-handle";
  second.is_enabled = false;
  second.is_primary = true;
  second.last_health_check_at = 21;
  second.last_health_status = "ok";
  second.configuration_encrypted = bytes("c");
  const ProviderRow first = provider(drive.id, 10);
  // The later provider goes in first, so the list must be ordered by created_at and not by
  // insertion.
  ASSERT_TRUE(insert_provider(db(), second));
  ASSERT_TRUE(insert_provider(db(), first));
  // Created at 5 under another drive, this one would head the list if the drive were not filtered.
  ASSERT_TRUE(insert_provider(db(), provider(add_drive().id, 5)));

  auto got = get_provider(db(), second.id);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, second);
  auto missing = get_provider(db(), ProviderId::generate());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  auto listed = list_providers(db(), drive.id);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<ProviderRow>{first, second}));
}

TEST_F(DriveRecords, AProviderListFailsWholeOnAnUnknownType) {
  const DriveRow drive = add_drive();
  // This row stays readable, yet the list below returns an error and not a shortened list, so a
  // caller cannot mistake a damaged provider for a missing one.
  ASSERT_TRUE(insert_provider(db(), provider(drive.id, 1)));
  const ProviderRow damaged = provider(drive.id, 2);
  ASSERT_TRUE(insert_provider(db(), damaged));

  // Rows written past the CHECK list (by damage or a newer build) fail to decode.
  sql("PRAGMA ignore_check_constraints = ON");
  ASSERT_TRUE(db().execute("UPDATE providers SET provider_type = 'ftp' WHERE id = ?1", damaged.id));
  sql("PRAGMA ignore_check_constraints = OFF");

  auto listed = list_providers(db(), drive.id);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().detail(), "db:row_decode");
  auto one = get_provider(db(), damaged.id);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().detail(), "db:row_decode");
}

}  // namespace
}  // namespace tamblorix::core::db
