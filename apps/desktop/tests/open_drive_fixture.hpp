#pragma once

// A drive created through the application's own command table and left open and unlocked, with
// helpers to add local-folder providers through the commands and to look into the catalogue.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "command_harness.hpp"
#include "tamblorix/app/commands.hpp"

namespace tamblorix::app::testing {

inline constexpr std::string_view kDrivePassphrase = "correct horse battery";

class OpenDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const Reply created = harness_.call("drive_create", {{"passphrase", kDrivePassphrase}});
    ASSERT_TRUE(created.ok()) << created.body;
  }

  // providers_add of a local folder under the test's folder (created), named `name`.
  Reply add_local(std::string_view name, std::string_view folder = "store") {
    const auto root = data_.path() / "providers" / folder;
    std::filesystem::create_directories(root);
    return harness_.call("providers_add", {{"providerType", "local_folder"},
                                           {"displayName", name},
                                           {"config", {{"root", root.string()}}}});
  }
  // The id of a provider that add_local has just added.
  std::string add_local_id(std::string_view name, std::string_view folder = "store") {
    const Reply added = add_local(name, folder);
    EXPECT_TRUE(added.ok()) << added.body;
    return added.ok() ? added.body["id"].get<std::string>() : std::string();
  }

  template <class F>
  auto with_drive(F&& f) {
    return harness_.with_slot([&](state::SessionSlot& slot) { return f(*slot); });
  }
  template <class T = std::int64_t>
  T query(std::string_view sql) {
    return with_drive([&](state::Drive& drive) {
      return must(drive.catalogue.query_one(sql, core::db::column<T>(0)), "query");
    });
  }
  void execute(const std::string& sql) {
    with_drive(
        [&](state::Drive& drive) { EXPECT_TRUE(drive.catalogue.execute_batch(sql)) << sql; });
  }

  TempDir data_;
  CommandHarness harness_{data_.path(), commands::table()};
};

}  // namespace tamblorix::app::testing
