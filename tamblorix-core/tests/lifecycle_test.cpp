/*
 * Takes a drive through creation, unlocking, locking and passphrase changes on an SQLite
 * catalogue, and checks both the returned result and what is left in the tables. The fixture
 * starts each test with one drive under the passphrase "correct horse", one envelope and one
 * drive_created event, so later counts build on one. A passphrase opens an envelope holding the
 * wrapped master key, the master key opens the domain keys, and the session carries them. The
 * audit log serves as a second witness: its length and event types show which calls left a record.
 */
#include "tamblorix/core/lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "test_support.hpp"

namespace tamblorix::core::lifecycle {
namespace {

using contracts::error::ErrorKind;
using contracts::ids::DriveId;

using testing::kQuickKdf;
using testing::passphrase;

// The ASSERT leaves only this helper, so the calling test goes on after a mismatch. Leaving out
// detail is itself a check: the error must then carry an empty detail, as a wrong passphrase does.
template <class T>
void expect_error(const Result<T>& result, ErrorKind kind, std::string_view detail = {}) {
  ASSERT_FALSE(result) << "expected " << detail;
  EXPECT_EQ(result.error().kind(), kind);
  EXPECT_EQ(result.error().detail(), detail);
}

class Lifecycle : public testing::CatalogueTest {
 protected:
  // The base SetUp has to run first because db() is used right after it. kQuickKdf asks for 8192
  // KiB and a single pass, so the many key derivations in these tests stay quick.
  void SetUp() override {
    CatalogueTest::SetUp();
    ASSERT_TRUE(
        create_drive_with_id(db(), id_, passphrase("correct horse"), "Family photos", kQuickKdf));
  }

  Result<DriveSession> unlock(std::string_view text) {
    return manager().unlock(id_, passphrase(text));
  }

  // Read afresh on each call, so a row kept from before an operation can be compared with one read
  // after it. The drive must exist, as the optional is dereferenced without a check.
  db::DriveRow drive() { return *must(db::get_drive(db(), id_), "reading the drive"); }

  std::vector<std::string> event_types() {
    std::vector<std::string> types;
    for (const auto& row : must(db::list_audit_events(db(), id_), "reading the log")) {
      types.push_back(row.event_type);
    }
    return types;
  }

  // Includes retired envelopes, unlike db::active_envelopes. Only retired_at is filled in; the
  // other fields of each row keep their defaults.
  std::vector<db::EnvelopeRow> envelopes() {
    return must(db().query_all(
                    "SELECT retired_at FROM key_envelopes WHERE drive_id = ?1",
                    [](const db::Row& r) -> Result<db::EnvelopeRow> {
                      db::EnvelopeRow row;
                      row.retired_at = TRY(r.get<std::optional<std::int64_t>>(0));
                      return row;
                    },
                    id_),
                "reading envelopes");
  }

  // Makes every audit insert fail, as a full or broken catalogue would.
  void break_audit_log() {
    // ABORT undoes the insert and fails the statement, which SQLite reports as extended code 1811,
    // a constraint raised by a trigger. Events already in the log stay readable.
    sql("CREATE TRIGGER no_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, "
        "'broken'); END");
  }

  // A new manager for each call, so what one call leaves for the next is in the catalogue and not
  // in the manager object.
  DriveManager manager() { return DriveManager(db()); }

  DriveId id_ = DriveId::generate();
};

TEST_F(Lifecycle, CreationWritesKeysSettingsRootAndOneEvent) {
  const auto row = drive();
  EXPECT_EQ(row.version, 1);
  EXPECT_EQ(row.created_at, row.updated_at);
  EXPECT_FALSE(row.last_unlocked_at);
  EXPECT_FALSE(row.last_locked_at);
  EXPECT_EQ(row.lock_timeout_seconds, 900);
  EXPECT_EQ(row.local_cache_limit_bytes, 10737418240);
  EXPECT_EQ(row.trash_retention_days, 30);
  EXPECT_EQ(row.version_retention_json,
            R"({"keepLast":20,"keepDailyDays":30,"keepWeeklyWeeks":12})");
  EXPECT_EQ(row.key_rotation_status, "idle");
  EXPECT_FALSE(row.sync_enabled);
  ASSERT_TRUE(row.display_name_encrypted);
  // Sealing adds 40 bytes, so the 13 bytes of this name become 53.
  EXPECT_EQ(row.display_name_encrypted->size(), 40 + std::string_view("Family photos").size());

  const auto active = must(db::active_envelopes(db(), id_, "passphrase"), "envelopes");
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].kdf_type, "argon2id");
  EXPECT_EQ(active[0].kdf_parameters_json,
            R"({"algorithm":"argon2id","m_cost_kib":8192,"t_cost":1,"p_cost":1})");
  EXPECT_EQ(must(db::load_domain_keys(db(), id_), "domain keys").size(), 8u);

  const auto root_id = must(db::root_node_id(db(), id_), "root");
  const auto log = must(db::list_audit_events(db(), id_), "log");
  // Read before the first unlock, so creation alone accounts for the entry. The unlock below adds
  // the second one that verify_chain counts at the end.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].event_type, "drive_created");
  EXPECT_EQ(log[0].summary, "drive created");
  EXPECT_EQ(log[0].node_id, root_id);

  const auto session = must(unlock("correct horse"), "unlocking");
  const auto root = *must(db::get_node(db(), root_id), "root row");
  EXPECT_EQ(must(nodes::node_name(session, root), "root name"), "/");
  EXPECT_EQ(root.revision, 0);
  EXPECT_EQ(must(drive_display_name(db(), session), "display name"), "Family photos");
  EXPECT_EQ(must(audit::verify_chain(db(), id_), "chain"), 2u);
}

TEST_F(Lifecycle, CreationRefusesParametersOutOfRangeAndWritesNothing) {
  // Each set breaks one limit and keeps the other two values acceptable: 8191 KiB is one below
  // what kQuickKdf uses, 4194305 KiB is one above 4 GiB, 65 passes are too many, and neither
  // passes nor lanes may be zero.
  const KdfParams refused[] = {{.m_cost_kib = 8191, .t_cost = 1, .p_cost = 1},
                               {.m_cost_kib = 8192, .t_cost = 65, .p_cost = 1},
                               {.m_cost_kib = 8192, .t_cost = 0, .p_cost = 1},
                               {.m_cost_kib = 8192, .t_cost = 1, .p_cost = 0},
                               {.m_cost_kib = 4194305, .t_cost = 1, .p_cost = 1}};
  for (const auto& params : refused) {
    const DriveId other = DriveId::generate();
    expect_error(create_drive_with_id(db(), other, passphrase("pw"), std::nullopt, params),
                 ErrorKind::kInvalidInput, "kdf:params_rejected");
    // A refusal leaves no drive row behind. The new id for each set keeps one result from hiding
    // another.
    EXPECT_FALSE(must(db::get_drive(db(), other), "reading"));
  }
  // The same id twice fails inside the transaction and leaves nothing of the second attempt.
  expect_error(create_drive_with_id(db(), id_, passphrase("pw"), std::nullopt, kQuickKdf),
               ErrorKind::kInternal, "db:sqlite:1555");
  // Code 1555 is SQLite's primary key violation. The single envelope and event are the ones SetUp
  // made, untouched by the second attempt.
  EXPECT_EQ(envelopes().size(), 1u);
  EXPECT_EQ(event_types().size(), 1u);
}

TEST_F(Lifecycle, UnlockLockAndUnlockAgain) {
  expect_error(unlock("wrong horse"), ErrorKind::kInvalidPassphrase);
  auto log = must(db::list_audit_events(db(), id_), "log");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].event_type, "unlock_failed");
  EXPECT_EQ(log[1].severity, "warning");
  EXPECT_EQ(log[1].summary, "drive unlock failed");
  // A failed attempt is logged but does not count as an unlock, so the drive row still shows none.
  EXPECT_FALSE(drive().last_unlocked_at);

  auto session = must(unlock("correct horse"), "unlocking");
  EXPECT_EQ(drive().last_unlocked_at, session.unlocked_at());
  ASSERT_TRUE(manager().lock(std::move(session)));
  const auto locked = drive();
  ASSERT_TRUE(locked.last_locked_at);
  // Locking stamps both columns with one and the same time.
  EXPECT_EQ(locked.updated_at, *locked.last_locked_at);
  EXPECT_TRUE(unlock("correct horse"));
  EXPECT_EQ(event_types(),
            (std::vector<std::string>{"drive_created", "unlock_failed", "unlock_succeeded",
                                      "locked", "unlock_succeeded"}));
  // One creation, one failure, two unlocks and one lock make the five events of the chain.
  EXPECT_EQ(must(audit::verify_chain(db(), id_), "chain"), 5u);
  expect_error(manager().unlock(DriveId::generate(), passphrase("correct horse")),
               ErrorKind::kInvalidInput, "drive:not_found");
}

TEST_F(Lifecycle, ChangedPassphraseIsTheOnlyOneThatUnlocks) {
  expect_error(
      manager().change_passphrase(id_, passphrase("wrong"), passphrase("new one"), kQuickKdf),
      ErrorKind::kInvalidPassphrase);
  EXPECT_EQ(event_types().size(), 1u);  // a wrong old passphrase leaves no record
  // The old passphrase is right here, so the refusal is due to the new cost alone. The envelope
  // count of two further down shows that neither failed call stored one.
  expect_error(manager().change_passphrase(id_, passphrase("correct horse"), passphrase("new one"),
                                           {.m_cost_kib = 8191, .t_cost = 1, .p_cost = 1}),
               ErrorKind::kInvalidInput, "kdf:params_rejected");

  // The returned id is that of the new envelope, which must be the only active one for a
  // passphrase afterwards.
  const auto id = must(manager().change_passphrase(id_, passphrase("correct horse"),
                                                   passphrase("new one"), kQuickKdf),
                       "changing");
  const auto active = must(db::active_envelopes(db(), id_, "passphrase"), "envelopes");
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].id, id);
  const auto all = envelopes();
  ASSERT_EQ(all.size(), 2u);
  // The old envelope is retired and not deleted: two rows, one of them with retired_at set.
  EXPECT_EQ(std::ranges::count_if(all, [](const auto& e) { return e.retired_at.has_value(); }), 1);
  EXPECT_EQ(event_types().back(), "key_rotated");

  expect_error(unlock("correct horse"), ErrorKind::kInvalidPassphrase);
  EXPECT_TRUE(unlock("new one"));
}

TEST_F(Lifecycle, ARetiredEnvelopeLeavesNoWrappedKeyInTheCatalogueFiles) {
  // retired_at IS NULL is 0 for a retired row and 1 for an active one, so ascending order puts the
  // retired envelope first and the active one last.
  const auto wrapped_keys = [&] {
    return must(db().query_all(
                    "SELECT wrapped_drive_key FROM key_envelopes WHERE drive_id = ?1 ORDER BY "
                    "retired_at IS NULL",
                    [](const db::Row& r) { return r.get<db::Bytes>(0); }, id_),
                "reading wrapped keys");
  };
  const auto before = wrapped_keys();
  ASSERT_EQ(before.size(), 1u);
  const db::Bytes old_key = before[0];
  // These bytes are searched for in the raw files below, and at 32 bytes or more a match cannot be
  // put down to chance.
  ASSERT_GE(old_key.size(), 32u);

  ASSERT_TRUE(manager().change_passphrase(id_, passphrase("correct horse"), passphrase("new one"),
                                          kQuickKdf));
  const auto after = wrapped_keys();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].empty());  // the retired row stays, its key gone
  EXPECT_FALSE(after[1].empty());

  // Nor does any copy of the old key remain in the pages, their free space or the log.
  for (const char* suffix : {"", "-wal"}) {
    // The files are read directly, past SQLite, because a query would not show bytes left in freed
    // space. The empty suffix is the database itself; a write-ahead log that does not exist is
    // skipped.
    const std::filesystem::path file = (dir_ / "drive.sqlite3").native() + suffix;
    if (!std::filesystem::exists(file)) continue;
    const std::string raw = testing::read_file(file);
    EXPECT_EQ(raw.find(std::string(old_key.begin(), old_key.end())), std::string::npos) << suffix;
  }
  expect_error(unlock("correct horse"), ErrorKind::kInvalidPassphrase);
}

TEST_F(Lifecycle, TransportedMasterAddsAPassphraseForTheSameKeys) {
  // Declared outside the block so that the copy outlives the session it is taken from.
  SecretBytes master;
  {
    const auto session = must(unlock("correct horse"), "unlocking");
    master = SecretBytes::copy_of(session.keyring().master_key().span());
  }
  // A master key of another drive opens none of this drive's domain keys.
  const DriveId other = DriveId::generate();
  ASSERT_TRUE(create_drive_with_id(db(), other, passphrase("theirs"), std::nullopt, kQuickKdf));
  SecretBytes foreign;
  {
    const auto session = must(manager().unlock(other, passphrase("theirs")), "unlocking");
    foreign = SecretBytes::copy_of(session.keyring().master_key().span());
  }
  // Two events at this point, the creation and the unlock that gave the master key. The other
  // drive's events are not counted.
  const auto before = event_types().size();
  expect_error(
      manager().install_transported_master(id_, std::move(foreign), passphrase("mine"), kQuickKdf),
      ErrorKind::kInvalidInput, "pairing:master_mismatch");
  // A foreign master must be turned away without a trace: had an envelope for it been stored,
  // "mine" would unwrap a key that opens none of the domain keys.
  EXPECT_EQ(event_types().size(), before);
  EXPECT_EQ(envelopes().size(), 1u);

  ASSERT_TRUE(
      manager().install_transported_master(id_, std::move(master), passphrase("mine"), kQuickKdf));
  EXPECT_EQ(event_types().back(), "key_rotated");
  // Unlike change_passphrase, installing a master retires nothing: the first envelope stays active
  // and both passphrases unlock.
  EXPECT_TRUE(unlock("correct horse"));
  EXPECT_TRUE(unlock("mine"));
}

TEST_F(Lifecycle, DamagedOrForeignEnvelopesFailAsWrongOrUnreadable) {
  const std::string where = " WHERE drive_id = '" + id_.to_string() + "'";
  // Each damage, and whether it still counts as an (audited) attempt.
  struct Case {
    std::string damage;
    ErrorKind kind;
    std::string detail;
  };
  // A zeroed key or version 2 still leaves an envelope to try, so the result is that of a wrong
  // passphrase and is logged as one. Version 70000, JSON cut off after a colon, or no active
  // envelope leaves nothing to try: the drive counts as corrupt and no event is added.
  const Case cases[] = {
      {"UPDATE key_envelopes SET wrapped_drive_key = zeroblob(48)", ErrorKind::kInvalidPassphrase,
       ""},
      {"UPDATE key_envelopes SET version = 2", ErrorKind::kInvalidPassphrase, ""},
      {"UPDATE key_envelopes SET version = 70000", ErrorKind::kDriveCorrupt,
       "drive:envelope_unreadable"},
      {"UPDATE key_envelopes SET kdf_parameters_json = '{\"m_cost_kib\":'",
       ErrorKind::kDriveCorrupt, "drive:envelope_unreadable"},
      {"UPDATE key_envelopes SET retired_at = 1", ErrorKind::kDriveCorrupt,
       "drive:no_passphrase_envelope"},
  };
  const auto original = must(db::active_envelopes(db(), id_, "passphrase"), "envelopes").at(0);
  for (const auto& c : cases) {
    sql(c.damage + where);
    const auto before = event_types().size();
    expect_error(unlock("correct horse"), c.kind, c.detail);
    const bool audited = c.kind == ErrorKind::kInvalidPassphrase;
    EXPECT_EQ(event_types().size(), before + (audited ? 1 : 0)) << c.damage;
    // Restores each column the cases touch, so they do not build on one another. A new case that
    // damages another column needs it added here, or its damage carries over into the cases that
    // follow.
    ASSERT_TRUE(db().execute(
        "UPDATE key_envelopes SET version = ?2, kdf_parameters_json = ?3, wrapped_drive_key = ?4, "
        "retired_at = NULL WHERE id = ?1",
        original.id, original.version, original.kdf_parameters_json, original.wrapped_drive_key));
  }
  // Shows that the restoring worked, so the failures above came from the damage alone.
  ASSERT_TRUE(unlock("correct horse"));

  // An envelope moved from another drive is bound to that drive and does not open here.
  const DriveId other = DriveId::generate();
  ASSERT_TRUE(
      create_drive_with_id(db(), other, passphrase("correct horse"), std::nullopt, kQuickKdf));
  // The drive's own envelopes go first, so the UPDATE without a WHERE can hit only the other
  // drive's. Both drives have the same passphrase, which rules out a wrong one as the cause of the
  // failure.
  sql("DELETE FROM key_envelopes" + where);
  sql("UPDATE key_envelopes SET drive_id = '" + id_.to_string() + "'");
  expect_error(unlock("correct horse"), ErrorKind::kInvalidPassphrase);
}

TEST_F(Lifecycle, MissingDomainKeysFailAfterThePassphraseWithoutARecord) {
  sql("DELETE FROM domain_keys");
  expect_error(unlock("correct horse"), ErrorKind::kDriveCorrupt, "drive:no_domain_keys");
  // The one event is the creation. The passphrase was right, so there is no unlock_failed, and no
  // session came of it, so there is no unlock_succeeded either.
  EXPECT_EQ(event_types().size(), 1u);
  EXPECT_FALSE(drive().last_unlocked_at);
}

TEST_F(Lifecycle, FailedWritesAreReturnedAndLockStillDropsTheKeys) {
  auto session = must(unlock("correct horse"), "unlocking");
  // Points at the key bytes themselves, so they can be looked at after the session has been given
  // away.
  const std::uint8_t* master = session.keyring().master_key().data();
  ASSERT_FALSE(testing::tail_is_zero(master));
  // Comes after the first unlock, which has to write an event of its own.
  break_audit_log();
  // The failed-unlock record cannot be written: that failure wins over the wrong passphrase.
  const auto failed = unlock("wrong horse");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::kInternal);
  // The right passphrase fails too: without its unlock_succeeded record no session is handed out.
  expect_error(unlock("correct horse"), ErrorKind::kInternal, "db:sqlite:1811");

  const auto locked = manager().lock(std::move(session));
  ASSERT_FALSE(locked);
  // The lock reports the failed write, yet the key is wiped, and the drive row shows no lock time
  // that the log does not back.
  EXPECT_TRUE(testing::tail_is_zero(master));
  EXPECT_FALSE(drive().last_locked_at);
}

TEST_F(Lifecycle, DisplayNamesOpenOnlyUnderTheirOwnDrive) {
  const DriveId other = DriveId::generate();
  ASSERT_TRUE(create_drive_with_id(db(), other, passphrase("theirs"), std::nullopt, kQuickKdf));
  const auto theirs = must(manager().unlock(other, passphrase("theirs")), "unlocking");
  // A drive created without a name gives an empty optional, not an error.
  EXPECT_EQ(must(drive_display_name(db(), theirs), "no name"), std::nullopt);
  // This blob is sound but belongs to id_, while the session holds the other drive's keys. The
  // blob of 39 bytes is one short of the 40 that sealing adds, so it could not hold even an empty
  // name. The lone 0xff byte is not valid UTF-8 and is refused instead of being sealed.
  const auto sealed = *drive().display_name_encrypted;
  expect_error(open_drive_name(theirs, sealed), ErrorKind::kDriveCorrupt, "drive:name_open");
  expect_error(open_drive_name(theirs, db::Bytes(39, 0)), ErrorKind::kDriveCorrupt,
               "drive:name_open");
  expect_error(seal_drive_name(theirs.keyring(), other, "\xff"), ErrorKind::kInvalidInput,
               "drive:name_utf8");
}

}  // namespace
}  // namespace tamblorix::core::lifecycle
