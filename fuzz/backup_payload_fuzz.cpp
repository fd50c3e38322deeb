// The payload's JSON reader and its checks. Whatever reads is written again by the one
// serializer and must read back to the same payload and the same text; a payload that verifies
// carries the integrity tree its tables give.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tamblorix/backup/payload.hpp"

using namespace tamblorix::backup::payload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = from_json({reinterpret_cast<const char*>(data), size});
  if (!payload) return 0;
  const auto text = to_json(*payload);
  if (!text) std::abort();  // parsed text is UTF-8 and parsed numbers are finite
  const auto back = from_json(*text);
  if (!back || !(*back == *payload)) std::abort();
  const auto text_again = to_json(*back);
  if (!text_again || *text_again != *text) std::abort();
  if (payload->verify()) {
    const auto tree = IntegrityTree::build(payload->tables);
    if (!tree || !(*tree == payload->integrity_tree)) std::abort();
  }
  return 0;
}
