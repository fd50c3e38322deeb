#pragma once

// The whole command table over a data folder in which drive_create has made a real drive, left
// unlocked: the state every folder-tree and content command test starts from.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "command_harness.hpp"
#include "tamblorix/app/commands.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::app::testing {

class OpenDriveCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto created = call("drive_create", {{"passphrase", "correct horse battery"}});
    ASSERT_TRUE(created.ok()) << created.body;
  }

  Reply call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    return harness_.call(name, args);
  }

  // The answer's result, failing the test when the command failed.
  nlohmann::json ok(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    const auto reply = call(name, args);
    EXPECT_TRUE(reply.ok()) << name << " " << args.dump() << ": " << reply.body;
    return reply.body;
  }

  // A new folder under `parent` (the root when null); its id.
  std::string folder(std::string_view name, const nlohmann::json& parent = nullptr) {
    return ok("nodes_create_folder", {{"name", name}, {"parentId", parent}})["id"];
  }

  std::string root_id() { return ok("nodes_path", {{"nodeId", folder("probe")}})[0]["id"]; }

  // Names of a listing or of a list of node objects, in order.
  static std::vector<std::string> names(const nlohmann::json& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes.is_object() ? nodes["entries"] : nodes)
      out.push_back(node["name"]);
    return out;
  }

  // The same, sorted: for listings whose nodes may share their updated time.
  static std::vector<std::string> sorted_names(const nlohmann::json& nodes) {
    auto out = names(nodes);
    std::sort(out.begin(), out.end());
    return out;
  }

  // A plain file in the test's own folder (outside the data folder), for imports.
  std::filesystem::path source(std::string_view name, std::string_view contents) {
    const auto path = files_.path() / name;
    base::testing::write_file(path, contents);
    return path;
  }

  template <class T = std::int64_t>
  T query(std::string_view sql) {
    return harness_.with_slot([&](state::SessionSlot& slot) {
      return must(slot->catalogue.query_one(sql, core::db::column<T>(0)), "query");
    });
  }
  void execute(const std::string& sql) {
    harness_.with_slot(
        [&](state::SessionSlot& slot) { EXPECT_TRUE(slot->catalogue.execute_batch(sql)) << sql; });
  }

  TempDir data_;
  TempDir files_;
  CommandHarness harness_{data_.path(), commands::table()};
};

}  // namespace tamblorix::app::testing
