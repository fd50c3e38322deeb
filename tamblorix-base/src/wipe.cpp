#include "tamblorix/base/wipe.hpp"

#include <string.h>

namespace tamblorix::base {

void wipe(void* data, std::size_t size) noexcept {
  // explicit_bzero is documented never to be removed as a dead store.
  if (size != 0) explicit_bzero(data, size);
}

}  // namespace tamblorix::base
