#pragma once

// The open drive of open_drive_fixture.hpp with the helpers every folder-tree and content command
// test uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "open_drive_fixture.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::app::testing {

class OpenDriveCommands : public OpenDrive {
 protected:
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

  TempDir files_;
};

}  // namespace tamblorix::app::testing
