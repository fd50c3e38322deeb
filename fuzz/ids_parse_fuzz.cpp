// Identifier parsing: never crashes, and whatever it accepts formats back to a text that parses
// to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tamblorix/contracts/ids.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamblorix::contracts::ids::NodeId;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto id = NodeId::parse(text);
  if (!id) return 0;
  auto again = NodeId::parse(id->to_string());
  if (!again || *again != *id) std::abort();
  auto simple = NodeId::parse(id->to_simple());
  if (!simple || *simple != *id) std::abort();
  return 0;
}
