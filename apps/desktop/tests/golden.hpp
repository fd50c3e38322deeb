#pragma once

// Golden JSON files under tests/data: the same files serve the web client's schema tests.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tamblorix/app/json_text.hpp"

namespace tamblorix::app::testing {

// The file parsed with its members in file order, so that comparing compact texts checks the
// order as well as the values.
inline nlohmann::ordered_json golden(const std::string& relative) {
  std::ifstream in(std::string(TAMBLORIX_TEST_DATA_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << "missing golden file " << relative;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return nlohmann::ordered_json::parse(text);
}

inline std::string golden_text(const std::string& relative) {
  return json_text::compact(golden(relative));
}

}  // namespace tamblorix::app::testing
