// The invitation reader on hostile text. Whatever it accepts must write back to a text that
// reads as the same invitation with the same signed bytes: the signature is checked over bytes
// rebuilt from the parsed values, so reading and writing may not move any of them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tamblorix/sharing/invitation.hpp"

namespace sharing = tamblorix::sharing;
namespace base = tamblorix::base;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto invitation = sharing::invitation::parse_invitation(base::ByteView(data, size));
  if (!invitation) return 0;
  auto signed_bytes = sharing::invitation::canonical_bytes(*invitation);
  auto text = sharing::invitation::to_json(*invitation);
  if (!signed_bytes || !text) std::abort();
  auto again = sharing::invitation::parse_invitation(base::as_bytes(*text));
  if (!again || !(*again == *invitation)) std::abort();
  auto signed_again = sharing::invitation::canonical_bytes(*again);
  if (!signed_again || *signed_again != *signed_bytes) std::abort();
  auto rewritten = sharing::invitation::to_json(*again);
  if (!rewritten || *rewritten != *text) std::abort();
  return 0;
}
