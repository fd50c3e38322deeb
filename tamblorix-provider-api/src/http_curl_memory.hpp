#pragma once

// The allocation functions the HTTP layer gives libcurl (see http_library.hpp): every block is
// overwritten with zeros, to its full usable size, before it goes back to the C library. libcurl
// copies what it sends (header lines, URLs, its request buffer) into blocks of its own, so a
// credential would otherwise survive its request in freed memory.

#include <cstddef>

namespace tamblorix::provider_api::http::detail {

// The functions installed into libcurl; exposed for their own tests.
void* wiping_malloc(std::size_t size);
void wiping_free(void* block);
void* wiping_realloc(void* block, std::size_t size);
char* wiping_strdup(const char* text);
void* wiping_calloc(std::size_t count, std::size_t size);

// Called with every block just before it is wiped and freed; for tests that look at what
// libcurl held. Null (the default) watches nothing.
using ReleaseWatcher = void (*)(const void* block, std::size_t size);
void watch_releases(ReleaseWatcher watcher);

}  // namespace tamblorix::provider_api::http::detail
