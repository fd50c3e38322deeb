#include "sodium.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace tamblorix::crypto::detail {

void ensure_sodium() {
  // Thread-safe once: a function-local static is initialised by exactly one thread.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fprintf(stderr, "fatal: libsodium could not be initialised\n");
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace tamblorix::crypto::detail
