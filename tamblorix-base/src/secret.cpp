#include "tamblorix/base/secret.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A released slot is poisoned, so that a use after release is still caught in sanitized builds.
#define TAMBLORIX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TAMBLORIX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TAMBLORIX_POISON(p, n) ((void)(p), (void)(n))
#define TAMBLORIX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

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
namespace {

// Small secrets (keys, names, passphrases) are many and short-lived: a listing opens two per
// row. Giving each its own page cost four system calls and a split and merge of the heap's
// mapping, which under a busy heap was most of the time of a listing. So they are cut from slabs
// of their own: mappings that hold nothing but secrets, marked and locked once when made, and
// never returned, so a released slot stays out of core dumps. A slot is wiped when released.
constexpr std::size_t kSlabBytes = std::size_t{64} << 10;
constexpr std::size_t kSmallestSlot = 64;
constexpr std::size_t kLargestSlot = 2048;
constexpr std::size_t kSlotClasses = 6;  // 64, 128, ..., 2048
static_assert(kSmallestSlot << (kSlotClasses - 1) == kLargestSlot);
static_assert(kSlabBytes % kLargestSlot == 0);

std::size_t slot_class(std::size_t size) {
  std::size_t cls = 0;
  while ((kSmallestSlot << cls) < size) ++cls;
  return cls;
}

class SlotPool {
 public:
  void* take(std::size_t cls) {
    const std::lock_guard lock(mutex_);
    auto& free = free_[cls];
    if (free.empty()) carve(cls);
    void* slot = free.back();
    free.pop_back();
    TAMBLORIX_UNPOISON(slot, kSmallestSlot << cls);
    return slot;
  }

  // REQUIRES: `slot` came from take(cls).
  void give(void* slot, std::size_t cls) noexcept {
    wipe(slot, kSmallestSlot << cls);
    TAMBLORIX_POISON(slot, kSmallestSlot << cls);
    const std::lock_guard lock(mutex_);
    // Room for every slot of the class was reserved when its slab was made, so this cannot
    // allocate (and so cannot throw).
    free_[cls].push_back(slot);
  }

 private:
  void carve(std::size_t cls) {
    const std::size_t slot = kSmallestSlot << cls;
    void* slab = ::mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (slab == MAP_FAILED) throw std::bad_alloc();
    (void)::madvise(slab, kSlabBytes, MADV_DONTDUMP);
    (void)::mlock(slab, kSlabBytes);
    slabs_[cls] += 1;
    free_[cls].reserve(slabs_[cls] * (kSlabBytes / slot));
    TAMBLORIX_POISON(slab, kSlabBytes);
    for (std::size_t at = kSlabBytes; at >= slot; at -= slot) {
      free_[cls].push_back(static_cast<std::uint8_t*>(slab) + at - slot);
    }
  }

  std::mutex mutex_;
  std::array<std::vector<void*>, kSlotClasses> free_{};
  std::array<std::size_t, kSlotClasses> slabs_{};
};

// Never destroyed: secrets held by other static objects may be released after it would be.
SlotPool& slot_pool() {
  static auto* pool = new SlotPool;
  return *pool;
}

}  // namespace

void* secret_allocate(std::size_t size) {
  if (size <= kLargestSlot) return slot_pool().take(slot_class(size));
  const std::size_t length = rounded(size);
  void* data = ::operator new(length, std::align_val_t(page_size()));
  (void)::madvise(data, length, MADV_DONTDUMP);
  (void)::mlock(data, length);
  return data;
}

void secret_release(void* data, std::size_t size) noexcept {
  if (data == nullptr) return;
  if (size <= kLargestSlot) return slot_pool().give(data, slot_class(size));
  const std::size_t length = (size + page_size() - 1) / page_size() * page_size();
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
