/*
 * Fills a span from a byte source and turns a failure into an integrity error named after the
 * field, keeping only whether the data ended early.
 */
#include "wire.hpp"

#include <string>

namespace tamblorix::backup::wire {

format::Result<void> read_field(format::ByteSource& in, std::span<std::uint8_t> out,
                                std::string_view context) {
  auto done = format::read_exact(in, out);
  if (done) return {};
  const bool truncated = done.error().own == format::IoFailure::Own::kUnexpectedEof;
  return std::unexpected(
      format::integrity(std::string(context) + (truncated ? ":truncated" : ":read")));
}

}  // namespace tamblorix::backup::wire
