/*
 * Takes a device identity through creation, sealing, loading and damage, on a drive that the
 * fixture provides to each test. The identity is stored in two places: the self row in devices
 * with its public keys, and a sealed setting with the two seeds. The tests break one or the other
 * and check which error load() or open_identity() reports. The fixture's helpers rebuild the
 * additional data of the seal, so a test can read the stored text or put its own text under a good
 * seal. The helpers that read the store need an identity created first.
 */
#include "tamblorix/sync/identity.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sync_fixture.hpp"
#include "tamblorix/core/setting_records.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/sync/labels.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::identity {
namespace {

using crypto::aad::Aad;
using error::ErrorKind;
using testing::DriveTest;

class Identity : public DriveTest {
 public:
  // Must match what create_and_store() and load() use: purpose label, then drive, then device. If
  // they differ, identity_text() fails to open the real setting, and texts from store_text() end
  // in a crypto error before their content is looked at.
  Aad identity_aad(const DeviceId& device) const {
    return Aad(labels::kDeviceIdentityPurpose)
        .field("drive", drive_text())
        .field("device", device.to_string());
  }

  // Call it once an identity exists; with no self row, value() throws and ends the test.
  store_rows::DeviceRow self_row() {
    return must(store_rows::self_device(db(), drive_id()), "self").value();
  }

  // The sealed bytes exactly as stored. Tests compare two readings of them to show that a refused
  // call did not write the setting again.
  base::Bytes sealed_identity() {
    return must(store_rows::get_setting(db(), drive_id(), store_rows::kDeviceIdentityKey), "get")
        .value()
        .value_encrypted.value();
  }

  // The decrypted JSON text. This works for a setting written by create_and_store() as well as one
  // from store_text(), since both are sealed with the same key and additional data.
  std::string identity_text(const DeviceId& device) {
    const auto opened = must(
        crypto::aead::open_bytes(journal_key(), identity_aad(device), sealed_identity()), "open");
    return std::string(opened.begin(), opened.end());
  }

  // Replaces the stored identity text with `text`, sealed as the real one is.
  void store_text(const DeviceId& device, std::string_view text) {
    const auto sealed =
        must(crypto::aead::seal(journal_key(), identity_aad(device), base::as_bytes(text)), "seal");
    // ASSERT_TRUE needs a void function and on failure returns from this helper alone, so the
    // calling test goes on with the old setting still stored.
    ASSERT_TRUE(store_rows::put_setting(db(), drive_id(), store_rows::kDeviceIdentityKey,
                                        std::nullopt, sealed.to_bytes(), 1)
                    .has_value());
  }
};

// Encoded without padding, so 32 bytes give 43 characters. Sizes 31 and 33 decode well but are one
// byte off a seed's length.
std::string b64(std::size_t size, std::uint8_t fill) {
  return crypto::b64::encode(base::Bytes(size, fill));
}

TEST_F(Identity, ACreatedIdentityLoadsBackWithTheSameKeys) {
  const auto created = must(DeviceIdentity::create_and_store(db(), session(), "laptop"), "create");
  const auto row = self_row();
  EXPECT_EQ(row.id, created.device_id());
  EXPECT_EQ(row.platform, kPlatform);
  EXPECT_EQ(row.trust_state, contracts::enums::TrustState::kTrusted);
  EXPECT_TRUE(row.is_self);
  EXPECT_EQ(row.approved_at, row.created_at);
  EXPECT_EQ(row.last_seen_at, row.created_at);
  EXPECT_EQ(row.revoked_at, std::nullopt);
  EXPECT_EQ(
      must(DeviceIdentity::open_device_name(session(), row.id, row.display_name_encrypted.value()),
           "name"),
      "laptop");

  // Loading must rebuild both key pairs from the sealed seeds. The public halves are also in the
  // row, so the seed comparison below is what shows that the secret part came back.
  const auto loaded = must(DeviceIdentity::load(db(), session()), "load");
  EXPECT_EQ(loaded.device_id(), created.device_id());
  EXPECT_EQ(loaded.signing_key().public_bytes(), created.signing_key().public_bytes());
  EXPECT_EQ(loaded.exchange_key().public_bytes(), created.exchange_key().public_bytes());
  EXPECT_TRUE(std::ranges::equal(loaded.signing_key().seed(), created.signing_key().seed()));
}

TEST_F(Identity, CreatingTwiceWritesNothingTheSecondTime) {
  ASSERT_TRUE(DeviceIdentity::create_and_store(db(), session(), "a").has_value());
  // Kept from before the refused call, because an unchanged row count alone would not show an
  // overwritten setting.
  const auto sealed = sealed_identity();
  EXPECT_EQ(DeviceIdentity::create_and_store(db(), session(), "b").error(),
            SyncError::local_identity_exists());
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 1);
  EXPECT_EQ(sealed_identity(), sealed);
}

TEST_F(Identity, TheIdentityTextIsCompactWithTheSigningSeedFirst) {
  const auto created = must(DeviceIdentity::create_and_store(db(), session(), "a"), "create");
  const std::string text = identity_text(created.device_id());
  // 13 characters up to the first seed, 43 of seed, 18 between the seeds, 43 of seed and 2 to
  // close: 13 + 43 + 18 + 43 + 2 = 119.
  EXPECT_EQ(text.size(), 119u);
  const std::string expected =
      R"({"signSeed":")" + crypto::b64::encode(created.signing_key().seed()) +
      R"(","exchangeSeed":")" + crypto::b64::encode(created.exchange_key().secret_bytes().span()) +
      R"("})";
  EXPECT_EQ(text, expected);
}

// Each text is sealed correctly for this device, so decryption succeeds and the error has to come
// from reading the text.
TEST_F(Identity, DamagedTextsAreRefusedWithTheirCode) {
  const auto created = must(DeviceIdentity::create_and_store(db(), session(), "a"), "create");
  // A seed text with nothing wrong in it, so a row that spoils one member can fail on that member
  // alone.
  const std::string good = b64(32, 7);
  struct Case {
    std::string text;
    const char* code;
  };
  // Rows follow the order of the checks: JSON, member names, seed type, base64, then decoded
  // length. Five nested arrays are valid JSON yet count as identity:json, while the flat array
  // gets as far as identity:fields, so nesting is limited before the members are looked at.
  const Case cases[] = {
      {"not json", "identity:json"},
      {R"({"signSeed":")" + good + R"(","signSeed":")" + good + R"("})", "identity:json"},
      {std::string(4097, ' '), "identity:json"},
      {R"([[[[["deep"]]]]])", "identity:json"},
      {R"({"signSeed":")" + good + R"(","exchangeSeed":")" + good + R"(","extra":1})",
       "identity:fields"},
      {R"({"signSeed":")" + good + R"(","exchangeseed":")" + good + R"("})", "identity:fields"},
      {R"(["a","b"])", "identity:fields"},
      {R"({"signSeed":7,"exchangeSeed":")" + good + R"("})", "identity:seed_type"},
      {R"({"signSeed":")" + good + R"(","exchangeSeed":null})", "identity:seed_type"},
      {R"({"signSeed":")" + good + R"(=","exchangeSeed":")" + good + R"("})", "identity:seed_b64"},
      {R"({"signSeed":")" + b64(31, 7) + R"(","exchangeSeed":")" + good + R"("})",
       "identity:seed_length"},
      {R"({"signSeed":")" + good + R"(","exchangeSeed":")" + b64(33, 7) + R"("})",
       "identity:seed_length"},
      // The signing seed is judged first.
      {R"({"exchangeSeed":")" + b64(33, 7) + R"(","signSeed":)" + "1}", "identity:seed_type"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because one of the texts is 4097 characters long.
    SCOPED_TRACE(c.text.substr(0, 80));
    store_text(created.device_id(), c.text);
    EXPECT_EQ(DeviceIdentity::load(db(), session()).error(), SyncError::malformed(c.code));
  }
}

TEST_F(Identity, SeedsMustGiveTheRowsPublicKeys) {
  const auto created = must(DeviceIdentity::create_and_store(db(), session(), "a"), "create");
  const std::string id = created.device_id().to_string();
  // The seeds stay intact and open normally; what fails is the comparison of the key derived from
  // them with the key in the row.
  exec("UPDATE devices SET public_signing_key = zeroblob(32)");
  EXPECT_EQ(DeviceIdentity::load(db(), session()).error(), SyncError::device_key_mismatch(id));

  // Other seeds that open and parse also do not match.
  exec("UPDATE devices SET public_signing_key = x'" + std::string(64, '0') + "'");
  // Both seeds have the right length and encoding, so load() gets past every check tried in the
  // damaged texts and reaches the key comparison.
  store_text(created.device_id(),
             R"({"signSeed":")" + b64(32, 1) + R"(","exchangeSeed":")" + b64(32, 2) + R"("})");
  EXPECT_EQ(DeviceIdentity::load(db(), session()).error(), SyncError::device_key_mismatch(id));
}

TEST_F(Identity, TheSealedIdentityDoesNotOpenInAnotherDrive) {
  const auto created = must(DeviceIdentity::create_and_store(db(), session(), "a"), "create");
  const auto row = self_row();
  const auto sealed = sealed_identity();

  core::testing::UnlockedDrive other;
  // The row keeps its device id and public keys and changes drive only. Without a self row in the
  // other drive, load() would report a missing identity and the seal would not be tried.
  auto copied = row;
  copied.drive_id = other.id();
  ASSERT_TRUE(store_rows::insert_device(other.db(), copied).has_value());
  ASSERT_TRUE(store_rows::put_setting(other.db(), other.id(), store_rows::kDeviceIdentityKey,
                                      std::nullopt, sealed, 1)
                  .has_value());
  EXPECT_EQ(DeviceIdentity::load(other.db(), other.session()).error().kind(), ErrorKind::kCrypto);
}

TEST_F(Identity, MissingPartsAreLocalIdentityMissing) {
  EXPECT_EQ(DeviceIdentity::load(db(), session()).error(), SyncError::local_identity_missing());
  ASSERT_TRUE(DeviceIdentity::create_and_store(db(), session(), "a").has_value());
  // A setting with a plain value and no encrypted one counts as missing, not as malformed, even
  // though "{}" is valid JSON.
  ASSERT_TRUE(store_rows::put_setting(db(), drive_id(), store_rows::kDeviceIdentityKey, "{}",
                                      std::nullopt, 1)
                  .has_value());
  EXPECT_EQ(DeviceIdentity::load(db(), session()).error(), SyncError::local_identity_missing());
  // Now the self row is still there but its setting is gone, the reverse of a drive with no self
  // row.
  ASSERT_TRUE(core::db::delete_setting(db(), drive_id(), store_rows::kDeviceIdentityKey));
  EXPECT_EQ(DeviceIdentity::load(db(), session()).error(), SyncError::local_identity_missing());
}

TEST_F(Identity, DeviceNamesOpenOnlyForTheirDeviceAndAsUtf8) {
  const auto device = DeviceId::generate();
  const auto sealed = must(DeviceIdentity::seal_device_name(session(), device, "phone"), "seal");
  EXPECT_EQ(must(DeviceIdentity::open_device_name(session(), device, sealed), "open"), "phone");
  EXPECT_EQ(
      DeviceIdentity::open_device_name(session(), DeviceId::generate(), sealed).error().kind(),
      ErrorKind::kCrypto);

  // Sealed by hand with the right additional data, so opening succeeds and the UTF-8 check is what
  // refuses the name. The byte 0xff cannot occur in UTF-8.
  const auto aad = Aad(labels::kDeviceNamePurpose)
                       .field("drive", drive_text())
                       .field("device", device.to_string());
  const base::Bytes not_utf8{0xff, 0xfe};
  const auto bad = must(crypto::aead::seal(journal_key(), aad, not_utf8), "seal");
  EXPECT_EQ(DeviceIdentity::open_device_name(session(), device, bad.bytes()).error(),
            SyncError::malformed("device:name_utf8"));
}

TEST_F(Identity, TheUnlockStepCreatesLoadsOrGoesOnWithoutAnIdentity) {
  // No self row: a new identity, named after the platform.
  auto first = open_identity(db(), session());
  ASSERT_TRUE(first.identity.has_value());
  EXPECT_FALSE(first.problem.has_value());
  const auto row = self_row();
  EXPECT_EQ(row.id, first.identity->device_id());
  EXPECT_EQ(
      must(DeviceIdentity::open_device_name(session(), row.id, row.display_name_encrypted.value()),
           "name"),
      "Linux computer");

  // A stored identity: loaded, nothing new written.
  auto again = open_identity(db(), session());
  ASSERT_TRUE(again.identity.has_value());
  EXPECT_EQ(again.identity->device_id(), row.id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 1);

  // Damage of each kind: no identity, the reason, and nothing deleted or replaced.
  const auto sealed = sealed_identity();
  struct Case {
    const char* damage;
    ErrorKind kind;
  };
  // The zeroed blob is present but does not open, the zeroed exchange key disagrees with the seed,
  // and the deleted setting leaves a self row alone. In that last case a new identity must not be
  // created, though the seeds are gone.
  const Case cases[] = {
      {"UPDATE drive_settings SET value_encrypted = zeroblob(150) WHERE key = 'device_identity'",
       ErrorKind::kCrypto},
      {"UPDATE devices SET public_exchange_key = zeroblob(32)", ErrorKind::kDeviceKeyMismatch},
      {"DELETE FROM drive_settings WHERE key = 'device_identity'",
       ErrorKind::kLocalIdentityMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    // Each damage is made inside a savepoint, so the next row starts from the intact identity.
    ASSERT_TRUE(db().execute_batch("SAVEPOINT t").has_value());
    exec(c.damage);
    // Counted after the damage, so a row that the damage itself deletes is not blamed on
    // open_identity(). Both counts go into one number: 1 device and 3 settings give 13.
    const auto before =
        count("SELECT COUNT(*) FROM devices") * 10 + count("SELECT COUNT(*) FROM drive_settings");
    auto step = open_identity(db(), session());
    EXPECT_FALSE(step.identity.has_value());
    ASSERT_TRUE(step.problem.has_value());
    EXPECT_EQ(step.problem->kind(), c.kind);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM devices") * 10 + count("SELECT COUNT(*) FROM drive_settings"),
        before);
    // In SQLite, ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then removes
    // it, so the name can be used again.
    exec("ROLLBACK TO t; RELEASE t");
  }
  EXPECT_EQ(sealed_identity(), sealed);
}

}  // namespace
}  // namespace tamblorix::sync::identity
