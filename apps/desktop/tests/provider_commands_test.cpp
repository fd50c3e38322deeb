// The provider commands through the dispatcher, over real local-folder providers and the
// credential store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "open_drive_fixture.hpp"
#include "tamblorix/app/handlers/providers.hpp"
#include "tamblorix/app/providers.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/base/testing/loopback.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::commands {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::OpenDrive;
using testing::Reply;

class ProviderCommands : public OpenDrive {
 protected:
  // Each provider's id and isPrimary, in creation order.
  std::vector<std::pair<std::string, bool>> primaries() {
    const Reply listed = harness_.call("providers_list");
    EXPECT_TRUE(listed.ok()) << listed.body;
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& provider : listed.body) {
      out.emplace_back(provider["id"].get<std::string>(), provider["isPrimary"].get<bool>());
    }
    return out;
  }
  std::string default_provider() {
    return query<std::optional<std::string>>("SELECT default_provider_id FROM drives").value_or("");
  }
  bool has_secret(const std::string& id) {
    return harness_.app().credentials().get(id).has_value();
  }
};

// The lifecycle of the primary flag: first added is primary and the default; removing the
// primary leaves no default and promotes nobody; once every row is gone, the next is first.
TEST_F(ProviderCommands, TheFirstProviderIsPrimaryAndRemovalLeavesNoDefault) {
  const std::string a = add_local_id("A");
  harness_.clock().advance(1);
  const std::string b = add_local_id("B", "b");
  EXPECT_EQ(primaries(), (std::vector<std::pair<std::string, bool>>{{a, true}, {b, false}}));
  EXPECT_EQ(default_provider(), a);
  EXPECT_TRUE(has_secret(a) && has_secret(b));

  ASSERT_TRUE(harness_.call("providers_remove", {{"id", a}}).ok());
  EXPECT_EQ(primaries(), (std::vector<std::pair<std::string, bool>>{{b, false}}));
  EXPECT_EQ(default_provider(), "");
  EXPECT_FALSE(has_secret(a));
  EXPECT_EQ(harness_.call("providers_remove", {{"id", a}}).error(),
            "invalid_input provider:not_found");
  // Rows remain: a later provider is not primary either, but B, the oldest loaded one, serves.
  harness_.clock().advance(1);
  const std::string c = add_local_id("C", "c");
  EXPECT_EQ(primaries(), (std::vector<std::pair<std::string, bool>>{{b, false}, {c, false}}));
  EXPECT_EQ(with_drive(
                [&](state::Drive& d) { return sync_glue::primary_provider_id(harness_.app(), d); }),
            b);

  harness_.clock().advance(5);
  ASSERT_TRUE(harness_.call("providers_set_primary", {{"id", c}}).ok());
  EXPECT_EQ(primaries(), (std::vector<std::pair<std::string, bool>>{{b, false}, {c, true}}));
  EXPECT_EQ(default_provider(), c);
  EXPECT_EQ(query<std::int64_t>("SELECT MIN(updated_at) FROM providers"), testing::kStartTime + 7);

  for (const auto& id : {b, c}) ASSERT_TRUE(harness_.call("providers_remove", {{"id", id}}).ok());
  const std::string d = add_local_id("D", "d");
  EXPECT_EQ(primaries(), (std::vector<std::pair<std::string, bool>>{{d, true}}));
  EXPECT_EQ(default_provider(), d);
}

// Without a default the primary one is the oldest loaded provider, whatever the ids' order.
TEST_F(ProviderCommands, TheFallbackPrimaryIsTheOldestLoadedProvider) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    harness_.clock().advance(1);
    ids.push_back(add_local_id("P" + std::to_string(i), "p" + std::to_string(i)));
  }
  ASSERT_TRUE(harness_.call("providers_remove", {{"id", ids[0]}}).ok());
  EXPECT_EQ(with_drive(
                [&](state::Drive& d) { return sync_glue::primary_provider_id(harness_.app(), d); }),
            ids[1]);
  // A row that is not loaded is passed over.
  harness_.app().with_providers([&](state::ProviderMap& loaded) { loaded.erase(ids[1]); });
  EXPECT_EQ(with_drive(
                [&](state::Drive& d) { return sync_glue::primary_provider_id(harness_.app(), d); }),
            ids[2]);
}

TEST_F(ProviderCommands, AddChecksTypeNameAndConfigurationInOrder) {
  const std::string root = (data_.path() / "providers").string();
  const struct {
    std::string type;
    std::string name;
    json config;
    std::string expected;  // "" for success
  } cases[] = {
      {"ftp", "x", {{"root", root}}, "invalid_input provider:type_unknown"},
      {"test_memory", "x", {{"root", root}}, "invalid_input provider:type_unsupported"},
      {"local_folder",
       " \t\u3000 ",
       {{"root", root}},
       "invalid_input provider:display_name_invalid"},
      {"local_folder",
       std::string(129, 'n'),
       {{"root", root}},
       "invalid_input provider:display_name_invalid"},
      {"local_folder", std::string(128, 'n'), {{"root", root}}, ""},
      {"local_folder", "  Spaced  ", {{"root", root}}, ""},
      {"local_folder", "x", {{"root", "relative"}}, "invalid_input provider:root_not_absolute"},
      {"local_folder", "x", json::object(), "invalid_input provider:missing_config_field:root"},
      {"webdav",
       "x",
       {{"baseUrl", "no scheme"}, {"username", "u"}, {"password", "p"}},
       "invalid_input provider:endpoint_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " / " + c.name);
    const Reply reply = harness_.call(
        "providers_add", {{"providerType", c.type}, {"displayName", c.name}, {"config", c.config}});
    EXPECT_EQ(reply.error(), c.expected) << reply.body;
    if (c.expected.empty()) {
      EXPECT_EQ(reply.body["displayName"], c.name);
    }
  }
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM providers"), 2);

  // A configuration that does not build is refused before the drive's state is looked at.
  ASSERT_TRUE(harness_.call("drive_lock").ok());
  EXPECT_EQ(harness_
                .call("providers_add", {{"providerType", "local_folder"},
                                        {"displayName", "x"},
                                        {"config", {{"root", "relative"}}}})
                .error(),
            "invalid_input provider:root_not_absolute");
  EXPECT_EQ(add_local("x").error(), "drive_locked");
}

// A crash between the row's deletion and the item's leaves a note; the next unlock removes the
// item and the note.
TEST_F(ProviderCommands, ASecretLeftByARemovalIsRemovedAtTheNextLoad) {
  const std::string a = add_local_id("A");
  const std::string b = add_local_id("B", "b");
  with_drive([&](state::Drive& drive) {
    const auto id = must(contracts::ids::ProviderId::parse(a), "id");
    ASSERT_TRUE(handlers::providers::delete_transaction(drive.catalogue, drive.id, id, a,
                                                        harness_.clock().now()));
  });
  EXPECT_TRUE(has_secret(a));  // the crash came here
  EXPECT_EQ(
      query<std::int64_t>(
          "SELECT COUNT(*) FROM drive_settings WHERE key LIKE 'removed_provider_credential:%'"),
      1);

  ASSERT_TRUE(harness_.call("drive_lock").ok());
  ASSERT_TRUE(harness_.call("drive_unlock", {{"passphrase", testing::kDrivePassphrase}}).ok());
  EXPECT_FALSE(has_secret(a));
  EXPECT_TRUE(has_secret(b));
  EXPECT_EQ(
      query<std::int64_t>(
          "SELECT COUNT(*) FROM drive_settings WHERE key LIKE 'removed_provider_credential:%'"),
      0);
  const Reply listed = harness_.call("providers_list");
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0]["id"], b);
  EXPECT_TRUE(harness_.app().with_providers([&](state::ProviderMap& m) { return m.contains(b); }));
}

TEST_F(ProviderCommands, TestRecordsTheProbeAndNeverFailsOnIt) {
  const std::string a = add_local_id("A");
  harness_.clock().advance(3);
  const Reply healthy = harness_.call("providers_test", {{"id", a}});
  ASSERT_TRUE(healthy.ok()) << healthy.body;
  EXPECT_EQ(healthy.body["status"], "healthy");
  EXPECT_EQ(healthy.body["checkedAt"], testing::kStartTime + 3);
  const Reply listed = harness_.call("providers_list");
  EXPECT_EQ(listed.body[0]["lastHealthStatus"], "healthy");
  EXPECT_EQ(listed.body[0]["lastHealthCheckAt"], testing::kStartTime + 3);
  EXPECT_EQ(listed.body[0]["lastHealthMessage"], "local storage root is reachable and writable");

  EXPECT_EQ(harness_.call("providers_test", {{"id", "abc"}}).error(),
            "invalid_input provider_id:invalid");
  EXPECT_EQ(
      harness_.call("providers_test", {{"id", contracts::ids::ProviderId::generate().to_string()}})
          .error(),
      "invalid_input provider:not_found");
  EXPECT_EQ(harness_
                .call("providers_set_primary",
                      {{"id", contracts::ids::ProviderId::generate().to_string()}})
                .error(),
            "invalid_input provider:not_found");
}

// A keychain that cannot be written leaves no row, no loaded provider.
// The status of a failed check shows with the provider's own reason, kept across listings; the
// reason goes with the provider when it is removed.
TEST_F(ProviderCommands, AFailedCheckKeepsItsReasonUntilTheProviderGoes) {
  const std::string a = add_local_id("A", "gone");
  std::filesystem::remove_all(data_.path() / "providers" / "gone");
  const Reply probed = harness_.call("providers_test", {{"id", a}});
  ASSERT_TRUE(probed.ok()) << probed.body;
  EXPECT_EQ(probed.body["status"], "unreachable");
  EXPECT_EQ(probed.body["message"], "local storage root does not exist");
  for (int i = 0; i < 2; ++i) {
    const Reply listed = harness_.call("providers_list");
    EXPECT_EQ(listed.body[0]["lastHealthStatus"], "unreachable");
    EXPECT_EQ(listed.body[0]["lastHealthMessage"], "local storage root does not exist");
  }
  ASSERT_TRUE(harness_.call("providers_remove", {{"id", a}}).ok());
  EXPECT_EQ(query<std::int64_t>(
                "SELECT COUNT(*) FROM drive_settings WHERE key LIKE 'provider_health_message:%'"),
            0);
}

// A provider whose stored settings could not be read at unlock is loaded by its test: the test
// answers why it still cannot be, or finds it back once its settings are there again.
TEST_F(ProviderCommands, ATestLoadsAProviderThatWasNotLoadedAtUnlock) {
  const std::string a = add_local_id("A");
  const auto stored = harness_.app().credentials().get(a);
  ASSERT_TRUE(stored);
  const std::string config(credentials::text_of(*stored));
  ASSERT_TRUE(harness_.app().credentials().remove(a));
  ASSERT_TRUE(harness_.call("drive_lock").ok());
  ASSERT_TRUE(harness_.call("drive_unlock", {{"passphrase", testing::kDrivePassphrase}}).ok());
  const auto loaded = [&] {
    return harness_.app().with_providers([&](state::ProviderMap& m) { return m.contains(a); });
  };
  ASSERT_FALSE(loaded());

  EXPECT_EQ(harness_.call("providers_test", {{"id", a}}).error(), "provider_authentication_failed");
  ASSERT_TRUE(harness_.app().credentials().set(a, config));
  const Reply probed = harness_.call("providers_test", {{"id", a}});
  ASSERT_TRUE(probed.ok()) << probed.body;
  EXPECT_EQ(probed.body["status"], "healthy");
  EXPECT_TRUE(loaded());
}

TEST(ProviderCommandsKeychain, AKeychainFailureLeavesNoRow) {
  // A session bus address where nothing listens: the keychain is unreachable, and no real
  // keyring can be touched by this test.
  const testing::TempDir bus;
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS",
                     ("unix:path=" + (bus.path() / "no-bus").string()).c_str(), 1),
            0);
  testing::TempDir data;
  CommandHarness harness(data.path(), commands::table(), credentials::CredentialStore::keychain());
  ASSERT_TRUE(harness.call("drive_create", {{"passphrase", testing::kDrivePassphrase}}).ok());
  const auto root = data.path() / "store";
  std::filesystem::create_directories(root);
  const Reply added = harness.call("providers_add", {{"providerType", "local_folder"},
                                                     {"displayName", "A"},
                                                     {"config", {{"root", root.string()}}}});
  // No keyring to talk to is its own failure, which the window explains; not an internal one.
  EXPECT_EQ(added.error(), "keyring_unavailable keyring:write");
  EXPECT_EQ(added.body["message"],
            "The system keyring is not available, so provider settings cannot be stored or read.");
  EXPECT_EQ(harness.call("providers_list").body, json::array());
  EXPECT_TRUE(harness.app().with_providers([](state::ProviderMap& m) { return m.empty(); }));
}

// A provider that is down answers unreachable with its failure's code, and that is recorded.
TEST(ProviderCommandsDown, AnUnreachableProviderIsReportedAndRecorded) {
  ASSERT_EQ(::setenv("TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP", "1", 1), 0);
  testing::TempDir data;
  CommandHarness harness(data.path(), commands::table());
  ASSERT_TRUE(harness.call("drive_create", {{"passphrase", testing::kDrivePassphrase}}).ok());
  const std::string url =
      "http://127.0.0.1:" + std::to_string(base::testing::unused_loopback_port()) + "/dav/";
  const Reply added = harness.call(
      "providers_add", {{"providerType", "webdav"},
                        {"displayName", "Down"},
                        {"config", {{"baseUrl", url}, {"username", "u"}, {"password", "p"}}}});
  ASSERT_TRUE(added.ok()) << added.body;
  const Reply probed = harness.call("providers_test", {{"id", added.body["id"]}});
  ASSERT_TRUE(probed.ok()) << probed.body;
  EXPECT_EQ(probed.body["status"], "unreachable");
  EXPECT_TRUE(probed.body.contains("message"));
  EXPECT_EQ(harness.call("providers_list").body[0]["lastHealthStatus"], "unreachable");

  // Revoking a device still succeeds; the pairing transport that could not be deleted is named
  // in a warning with the failure's kind.
  const auto device = contracts::ids::DeviceId::generate();
  harness.with_slot([&](state::SessionSlot& slot) {
    ASSERT_TRUE(sync::store_rows::upsert_remote_device(slot->catalogue, slot->id, device,
                                                       base::Bytes(32, 7), base::Bytes(32, 9),
                                                       std::nullopt, true, 50));
  });
  testing::LogCapture log;
  ASSERT_TRUE(harness.call("devices_revoke", {{"id", device.to_string()}}).ok());
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines,
                              "warning pairing transport delete on revoke failed "
                              "code=provider_unavailable"),
            lines.end());
}

}  // namespace
}  // namespace tamblorix::app::commands
