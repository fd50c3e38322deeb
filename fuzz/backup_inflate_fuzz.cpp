// The payload's inflation under a small cap: invalid streams, bombs, streams without an end and
// bytes after the end. Whatever inflates stays within the cap and survives deflating again.
#include <cstdint>
#include <cstdlib>

#include "tamblorix/backup/deflate.hpp"

using namespace tamblorix::backup::format;

namespace {
constexpr std::uint64_t kCap = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto inflated = decompress({data, size}, kCap);
  if (!inflated) return 0;
  if (inflated->size() > kCap) std::abort();
  const auto again = compress(*inflated);
  if (!again) std::abort();
  const auto back = decompress(*again, kCap);
  if (!back || *back != *inflated) std::abort();
  return 0;
}
