// Multistatus answers of a hostile server: the reader never crashes, stays within its bounds,
// and reads a body fed in pieces exactly as the whole body (the first byte picks the piece size).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webdav_multistatus.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamblorix::provider_api::webdav;
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 17 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Small bounds, so that short inputs reach them too.
  const MultistatusLimits limits{
      .max_body_bytes = 1u << 20, .max_entry_bytes = 512, .max_entries = 8};
  const auto whole = parse_multistatus(body, limits);
  if (whole && whole->size() > limits.max_entries) std::abort();

  MultistatusReader reader(limits);
  bool fed = true;
  for (std::size_t at = 0; fed && at < body.size(); at += piece) {
    fed = reader.feed(body.substr(at, piece)).has_value();
  }
  const auto pieces = reader.finish();
  // An entry bound may trip earlier or later depending on where the pieces end, but never in one
  // reading and not in the other, and whatever both accept is read alike.
  if (whole.has_value() != pieces.has_value()) std::abort();
  if (whole && *whole != *pieces) std::abort();
  return 0;
}
