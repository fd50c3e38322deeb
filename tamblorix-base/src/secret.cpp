#include "tamblorix/base/secret.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <new>

namespace tamblorix::base {
namespace {

std::size_t page_size() {
  static const std::size_t size = [] {
    const long got = ::sysconf(_SC_PAGESIZE);
    return got > 0 ? static_cast<std::size_t>(got) : std::size_t{4096};
  }();
  return size;
}

// Whole pages, so that the marks below never reach memory that holds anything else.
std::size_t rounded(std::size_t size) {
  const std::size_t page = page_size();
  if (size > std::numeric_limits<std::size_t>::max() - page) throw std::bad_alloc();
  return (size + page - 1) / page * page;
}

}  // namespace

void disable_core_dumps() noexcept {
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

namespace detail {

void* secret_allocate(std::size_t size) {
  const std::size_t length = rounded(size == 0 ? 1 : size);
  void* data = ::operator new(length, std::align_val_t(page_size()));
  (void)::madvise(data, length, MADV_DONTDUMP);
  (void)::mlock(data, length);
  return data;
}

void secret_release(void* data, std::size_t size) noexcept {
  if (data == nullptr) return;
  const std::size_t length =
      (size == 0 ? page_size() : (size + page_size() - 1) / page_size() * page_size());
  wipe(data, length);
  (void)::munlock(data, length);
  // The pages go back to the heap, where ordinary data may land on them again.
  (void)::madvise(data, length, MADV_DODUMP);
  ::operator delete(data, std::align_val_t(page_size()));
}

}  // namespace detail

SecretBytes SecretBytes::copy_of(ByteView bytes) {
  SecretBytes out;
  out.append(bytes);
  return out;
}

void SecretBytes::clear() {
  wipe(bytes_.data(), bytes_.size());
  bytes_.clear();
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // sodium_memcmp folds every byte difference into one accumulator behind a volatile barrier:
  // no early exit, so the time does not tell where two keys differ.
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tamblorix::base
