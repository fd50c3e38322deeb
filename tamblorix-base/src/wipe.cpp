/*
 * Zeroes memory through sodium_memzero, which the optimizer does not drop.
 */
#include "tamblorix/base/wipe.hpp"

#include <sodium.h>

namespace tamblorix::base {

void wipe(void* data, std::size_t size) noexcept {
  if (size != 0) sodium_memzero(data, size);
}

}  // namespace tamblorix::base
