// A provider configuration as the keychain hands it back: whatever reads as a configuration
// must write back to a text that reads as the same values.
#include <cstdint>
#include <cstdlib>

#include "tamblorix/app/providers.hpp"

namespace providers = tamblorix::app::providers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = providers::parse_config({data, size});
  if (!config) return 0;
  const auto text = providers::encode_config(*config);
  // Values that are not UTF-8 cannot be written again; the parser let through only UTF-8.
  if (!text) std::abort();
  const auto again = providers::parse_config(tamblorix::base::as_bytes(*text));
  if (!again || again->values() != config->values()) std::abort();
  return 0;
}
