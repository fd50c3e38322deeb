#pragma once

// The payload's compression: raw DEFLATE (RFC 1951 blocks, no zlib or gzip wrapper) through
// zlib. Inflating never trusts the input for a size: output grows in 64 KiB steps, each checked
// against the caller's cap before it is kept.

#include <cstddef>
#include <cstdint>

#include "tamblorix/backup/format.hpp"

namespace tamblorix::backup::format {

// Bounds of the compressed payload in an archive and of its inflated JSON.
inline constexpr std::uint64_t kMaxCompressedPayloadBytes = 67'108'864;
inline constexpr std::uint64_t kMaxPayloadJsonBytes = 536'870'912;
inline constexpr std::size_t kInflateStepBytes = 65'536;
inline constexpr int kDeflateLevel = 6;

// Raw DEFLATE at level 6 of the whole input; a zlib failure is internal "backup:compress".
[[nodiscard]] Result<Bytes> compress(ByteView input);

// Inflates one raw DEFLATE stream. More than `cap` bytes of output is "backup:decompress_cap"
// (exactly `cap` passes); invalid data, a stream without its end, or any byte after the end is
// "backup:decompress".
[[nodiscard]] Result<Bytes> decompress(ByteView input, std::uint64_t cap);

}  // namespace tamblorix::backup::format
