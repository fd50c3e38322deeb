#include "tamblorix/app/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tamblorix::app::commands {
namespace {

// The one list of command names that the web client's tests check too.
std::vector<std::string> shared_names() {
  std::ifstream in(std::string(TAMBLORIX_TEST_DATA_DIR) + "/command_names.txt");
  EXPECT_TRUE(in) << "missing command_names.txt";
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

TEST(CommandTable, FollowsTheSharedListOfNamesInItsOrder) {
  const auto names = shared_names();
  ASSERT_EQ(names.size(), 54u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 54u) << "repeated name";
  for (const auto& name : names) {
    // The dispatcher compares names of these lengths only.
    EXPECT_TRUE(name.size() >= 8 && name.size() <= 23) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << name;
  }

  // Every row of the table is a name of the list, in the list's order; rows still to be built
  // are the list's names that the table does not hold yet.
  const auto rows = table();
  ASSERT_FALSE(rows.empty());
  auto next = names.begin();
  for (const auto& row : rows) {
    const auto found = std::find(next, names.end(), row.name);
    ASSERT_NE(found, names.end()) << row.name << " is not in the shared list, or out of its order";
    next = found + 1;
  }
}

}  // namespace
}  // namespace tamblorix::app::commands
