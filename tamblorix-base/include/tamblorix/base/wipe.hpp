#pragma once

// The one way to erase a secret from memory.

#include <cstddef>

namespace tamblorix::base {

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not elide.
void wipe(void* data, std::size_t size) noexcept;

}  // namespace tamblorix::base
