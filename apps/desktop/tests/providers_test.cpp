/*
 * Exercises how storage providers are built from string key and value configurations, how those
 * configurations and the providers' sealed names are stored, and how a drive's saved providers are
 * loaded again. Construction results are flattened to one line of text, so a table can state
 * success or the expected error code and detail. The later tests follow the storage path: a
 * configuration is encoded and parsed, a name is sealed for one drive and one provider, and
 * load_all joins catalogue rows with stored credentials. The fixture supplies an executor and a
 * temporary directory; its io_context is not run here, so the checks rest on what the calls return
 * directly.
 */
#include "tamblorix/app/providers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app_fixture.hpp"
#include "tamblorix/core/drive_records.hpp"

namespace tamblorix::app::providers {
namespace {

using contracts::enums::ProviderType;
using contracts::ids::ProviderId;
using core::testing::LogCapture;
using core::testing::UnlockedDrive;

ProviderConfig config(std::initializer_list<std::pair<const std::string, std::string>> values) {
  return ProviderConfig(ProviderConfig::Map(values));
}

// "ok" or the error report's "<code> <detail>".
std::string outcome(const CmdResult<provider_api::ProviderHandle>& built) {
  // A result that succeeds but holds an empty handle gives "null", so it cannot pass where "ok" is
  // expected.
  if (built) return *built ? "ok" : "null";
  const auto& error = built.error();
  // The space is added just when there is a detail, so an error without one reads as the bare
  // code, as in "provider_unavailable".
  return error.detail().empty() ? error.code() : error.code() + " " + error.detail();
}

class Providers : public ::testing::Test {
 protected:
  // The handle lives until outcome has turned it into text, so it is gone before the fixture's io_
  // is destroyed.
  std::string build_with(ProviderType type, const ProviderConfig& given, bool localhost = false) {
    return outcome(build(type, given, localhost, io_.get_executor()));
  }

  boost::asio::io_context io_;
  core::testing::TempDir root_;
};

TEST_F(Providers, BuildChecksTheConfigurationInOrder) {
  const std::string root = root_.path().string();
  // A row passes when the result begins with its expected text. The first two rows show that an
  // unsupported type is refused as such: kTestMemory has no values at all, yet no missing field is
  // reported. An empty root counts as missing, while an unknown key such as "unused" does no harm.
  const struct {
    ProviderType type;
    ProviderConfig::Map values;
    bool localhost;
    std::string expected;
  } cases[] = {
      {ProviderType::kTestMemory, {}, false, "invalid_input provider:type_unsupported"},
      {ProviderType::kTamblorixCompatible,
       {{"root", root}},
       false,
       "invalid_input provider:type_unsupported"},
      {ProviderType::kLocalFolder, {{"root", root}, {"unused", "kept"}}, false, "ok"},
      {ProviderType::kLocalFolder, {}, false, "invalid_input provider:missing_config_field:root"},
      {ProviderType::kLocalFolder,
       {{"root", ""}},
       false,
       "invalid_input provider:missing_config_field:root"},
      {ProviderType::kLocalFolder,
       {{"root", "relative/dir"}},
       false,
       "invalid_input provider:root_not_absolute"},
      {ProviderType::kWebdav,
       {{"baseUrl", "dav.example.com/files"}, {"username", "u"}, {"password", "p"}},
       false,
       "invalid_input provider:endpoint_invalid"},
      {ProviderType::kWebdav,
       {{"baseUrl", "https://dav.example.com/files"}, {"username", "u"}},
       false,
       "invalid_input provider:missing_config_field:password"},
      {ProviderType::kWebdav,
       {{"baseUrl", "https://dav.example.com/"}, {"username", "u"}, {"password", "p"}},
       false,
       "ok"},
      {ProviderType::kWebdav,
       {{"baseUrl", "https://dav.example.com/"},
        {"username", "u"},
        {"password", "p"},
        {"rootPath", "/a/../b"}},
       false,
       "provider_unavailable"},
      {ProviderType::kWebdav,
       {{"baseUrl", "http://localhost:8080/"}, {"username", "u"}, {"password", "p"}},
       false,
       "network_denied network_denied: webdav endpoint must use https, or http to a loopback"},
      {ProviderType::kWebdav,
       {{"baseUrl", "http://LOCALHOST:8080/"}, {"username", "u"}, {"password", "p"}},
       true,
       "ok"},
      {ProviderType::kWebdav,
       {{"baseUrl", "http://127.0.0.9/"}, {"username", "u"}, {"password", "p"}},
       true,
       "ok"},
      {ProviderType::kWebdav,
       {{"baseUrl", "http://[::1]/"}, {"username", "u"}, {"password", "p"}},
       true,
       "ok"},
      {ProviderType::kWebdav,
       {{"baseUrl", "http://192.168.1.5/"}, {"username", "u"}, {"password", "p"}},
       true,
       "network_denied"},
      {ProviderType::kWebdav,
       {{"baseUrl", "ftp://localhost/"}, {"username", "u"}, {"password", "p"}},
       true,
       "network_denied"},
      {ProviderType::kS3Compatible,
       {{"endpoint", "https://s3.example.com"},
        {"bucket", "b"},
        {"accessKey", "a"},
        {"secretKey", "s"}},
       false,
       "ok"},
      {ProviderType::kS3Compatible,
       {{"endpoint", "https://s3.example.com"}, {"accessKey", "a"}, {"secretKey", "s"}},
       false,
       "invalid_input provider:missing_config_field:bucket"},
      {ProviderType::kS3Compatible,
       {{"endpoint", "not a url"}, {"bucket", "b"}, {"accessKey", "a"}, {"secretKey", "s"}},
       false,
       "invalid_input provider:endpoint_invalid"},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& [key, value] : c.values) text += key + "=" + value + " ";
    const auto got = build_with(c.type, ProviderConfig(ProviderConfig::Map(c.values)), c.localhost);
    // Matching the start lets a row give the code alone, such as "network_denied", and leave the
    // wording of the detail open.
    EXPECT_TRUE(got.starts_with(c.expected)) << text << "-> " << got;
  }
}

TEST_F(Providers, StoredConfigurationsRoundTripAndRefuseOtherShapes) {
  // The quote inside the password needs escaping in the stored text, and "extra" is both unknown
  // to the providers and empty. All three pairs have to come back unchanged.
  const auto given = config({{"baseUrl", "https://x"}, {"password", "p\"w"}, {"extra", ""}});
  const auto text = encode_config(given);
  ASSERT_TRUE(text.has_value());
  const auto back = parse_config(base::as_bytes(*text));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->values(), given.values());
  // An array, a number or null as a value, text that is not JSON and empty input all end in the
  // same error detail, so a stored configuration has to be an object whose values are strings.
  for (const std::string_view bad : {"[]", "{\"a\":1}", "{\"a\":null}", "not json", ""}) {
    const auto parsed = parse_config(base::as_bytes(bad));
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().detail(), "provider:config_decode");
  }
}

TEST_F(Providers, SealedNamesOpenOnlyForTheirDriveAndProvider) {
  // Two drives give two keyrings, which lets the test try the right provider id with the wrong
  // keys.
  UnlockedDrive drive;
  UnlockedDrive other;
  const auto& keyring = drive.session().keyring();
  const auto id = ProviderId::generate();
  const auto sealed = seal_name(keyring, id, "Office NAS");
  ASSERT_TRUE(sealed.has_value());
  // Sealing adds a fixed 40 bytes: the 10 characters of "Office NAS" become 50.
  EXPECT_EQ(sealed->size(), std::string_view("Office NAS").size() + 40);
  EXPECT_EQ(open_name(keyring, id, *sealed).value(), "Office NAS");
  EXPECT_EQ(open_name(keyring, ProviderId::generate(), *sealed).error().detail(),
            "provider:name_open");
  EXPECT_EQ(open_name(other.session().keyring(), id, *sealed).error().detail(),
            "provider:name_open");
  // With 39 bytes the input is one short of the fixed overhead, so it cannot hold even an empty
  // name. It has to end in the ordinary error, not in a length that wraps below zero.
  EXPECT_EQ(open_name(keyring, id, base::ByteView(sealed->data(), 39)).error().detail(),
            "provider:name_open");

  // The name was sealed for id, but this row has a fresh id, so it cannot be opened. The row also
  // carries a status that is no known value. Neither may fail the conversion: the name becomes a
  // placeholder and the status is left out.
  core::db::ProviderRow row{.id = ProviderId::generate(),
                            .drive_id = drive.id(),
                            .display_name_encrypted = *sealed,
                            .last_health_status = "sunny"};
  const auto shown = to_dto(keyring, row);
  EXPECT_EQ(shown.display_name, "(unnamed)");
  EXPECT_FALSE(shown.last_health_status.has_value());
  // Giving the row the id the name was sealed for is enough to make the same bytes readable.
  row.id = id;
  row.last_health_status = "auth_failed";
  const auto named = to_dto(keyring, row);
  EXPECT_EQ(named.display_name, "Office NAS");
  EXPECT_EQ(named.last_health_status, dto::HealthStatus::kAuthFailed);
}

// Fixed ids allow the whole text to be compared with a literal, so a change to the order, the
// separators or a version label shows up here.
TEST_F(Providers, TheNameBindingIsFrozen) {
  EXPECT_EQ(
      name_aad("6f1c1f1e-0000-4000-8000-000000000001",
               ProviderId::parse("6f1c1f1e-0000-4000-8000-000000000002").value())
          .text(),
      "tamblorix/aad/v1.0|tamblorix/provider/name/v1|drive=6f1c1f1e-0000-4000-8000-000000000001|"
      "provider=6f1c1f1e-0000-4000-8000-000000000002");
}

TEST_F(Providers, LoadAllSkipsWhatItCannotBuildAndNeverLogsSecrets) {
  UnlockedDrive drive;
  const auto store = credentials::CredentialStore::in_memory();
  // Makes one provider row and, if asked, a credential under the row's id. The credential is
  // stored even when the row does not refer to it, so the row without a reference is passed over
  // for that reason and not because its secret is absent.
  const auto add = [&](bool enabled, bool with_reference, std::optional<std::string> stored) {
    core::db::ProviderRow row{.id = ProviderId::generate(), .drive_id = drive.id()};
    row.is_enabled = enabled;
    if (with_reference) row.credential_reference = row.id.to_string();
    EXPECT_TRUE(core::db::insert_provider(drive.db(), row));
    if (stored) {
      EXPECT_TRUE(store.set(row.id.to_string(), *stored));
    }
    return row.id.to_string();
  };
  const std::string good =
      R"({"root":")" + root_.path().string() + R"(","secret":"hunter2-secret"})";
  // Of the five rows one loads. The disabled one and the one without a reference are left out
  // without a skip message; the one whose credential is missing and the one with a relative root
  // are each logged as skipped.
  const auto loaded_id = add(true, true, good);
  add(false, true, good);
  add(true, false, good);
  const auto missing = add(true, true, std::nullopt);
  const auto broken = add(true, true, R"({"root":"relative","password":"hunter2-secret"})");

  // Has to exist before load_all runs, or the lines written by it would be missed.
  LogCapture log;
  const auto loaded =
      load_all(drive.db(), drive.session().keyring(), store, false, io_.get_executor());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->size(), 1u);
  EXPECT_TRUE(loaded->contains(loaded_id));
  std::size_t skipped = 0;
  for (const auto& line : log.lines()) {
    // Checked on each captured line before the filter below, so a secret in an unrelated message
    // fails the test too.
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    if (line.find("provider could not be reconstructed; skipping") == std::string::npos) continue;
    ++skipped;
    EXPECT_TRUE(line.find(missing) != std::string::npos || line.find(broken) != std::string::npos)
        << line;
  }
  // Two, not four: being disabled or having no reference is a normal state and is not reported as
  // a failed reconstruction.
  EXPECT_EQ(skipped, 2u);
}

}  // namespace
}  // namespace tamblorix::app::providers
