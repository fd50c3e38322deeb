#include "http_curl_memory.hpp"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tamblorix/base/wipe.hpp"
#include "tamblorix/provider_api/http_library.hpp"

namespace tamblorix::provider_api {
namespace http::detail {
namespace {

std::atomic<ReleaseWatcher> release_watcher{nullptr};

}  // namespace

void* wiping_malloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void wiping_free(void* block) {
  if (block == nullptr) return;
  // The whole usable size: libcurl may have written past what it asked for, up to what it knows
  // the block holds (a buffer grown in place).
  const std::size_t size = malloc_usable_size(block);
  if (const ReleaseWatcher watcher = release_watcher.load()) watcher(block, size);
  base::wipe(block, size);
  std::free(block);
}

void* wiping_realloc(void* block, std::size_t size) {
  if (block == nullptr) return wiping_malloc(size);
  // Never the C library's realloc: a block it moves is freed as it is, unwiped.
  void* moved = wiping_malloc(size);
  if (moved == nullptr) return nullptr;  // the old block stays valid, as realloc promises
  std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
  wiping_free(block);
  return moved;
}

char* wiping_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(wiping_malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* wiping_calloc(std::size_t count, std::size_t size) {
  return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void watch_releases(ReleaseWatcher watcher) { release_watcher.store(watcher); }

}  // namespace http::detail

void init_http_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libcurl would write every TLS session's secrets to the file this names, readable by
    // whoever set it; those secrets decrypt the traffic, credentials included.
    ::unsetenv("SSLKEYLOGFILE");
    using namespace http::detail;
    if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, wiping_malloc, wiping_free, wiping_realloc,
                             wiping_strdup, wiping_calloc) != CURLE_OK) {
      std::fputs("fatal: libcurl failed to initialise\n", stderr);
      std::abort();
    }
  });
}

}  // namespace tamblorix::provider_api
