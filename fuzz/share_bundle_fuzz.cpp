// The share bundle reader on hostile text, after the hardened parser as invitations use it.
// Whatever it accepts must write back to a text that reads as the same bundle and writes the
// same text again: the invitation's signature covers the bundle through that re-writing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/sharing/bundle.hpp"

namespace {

using namespace tamblorix;

constexpr crypto::jsonguard::JsonLimits kLimits{.max_bytes = 1 << 20, .max_depth = 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = crypto::jsonguard::parse_hardened(base::ByteView(data, size), kLimits);
  if (!value) return 0;
  auto bundle = sharing::bundle::from_json(*value);
  if (!bundle) return 0;
  auto text = sharing::bundle::to_json(*bundle);
  if (!text) std::abort();
  auto again = crypto::jsonguard::parse_hardened(*text, kLimits);
  if (!again) std::abort();
  auto reread = sharing::bundle::from_json(*again);
  if (!reread || !(*reread == *bundle)) std::abort();
  auto rewritten = sharing::bundle::to_json(*reread);
  if (!rewritten || *rewritten != *text) std::abort();
  return 0;
}
