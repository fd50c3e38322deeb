#pragma once

// SecretBytes: key material and credentials in memory. Move-only; every buffer it ever owned is
// overwritten with zeros before it is released (on destruction, on growth, on clear), and equality
// takes the same time whatever the contents.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/base/wipe.hpp"

namespace tamblorix::base {

// Keeps this process's memory out of core dumps: no core file is written and the process is not
// dumpable. Called once at the start of the app, before any key is in memory.
void disable_core_dumps() noexcept;

namespace detail {
// Memory that holds nothing but secrets, marked to be left out of core dumps and locked in memory
// where the limit on locked memory allows (a refused lock is not an error): up to 2 KiB a slot of
// mappings kept for secrets alone, larger sizes whole pages of their own. secret_release wipes the
// memory; pages of their own are then unlocked and freed, slots kept for the next secret.
[[nodiscard]] void* secret_allocate(std::size_t size);
void secret_release(void* data, std::size_t size) noexcept;

// Wipes the whole allocation, not only the used part, when the vector gives it back: so a
// reallocation on growth leaves no copy of the old contents behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(secret_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { secret_release(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) {
    return true;
  }
};
}  // namespace detail

class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes, to be filled through mutable_span().
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  // A wiping copy of `bytes`; the caller still owns (and should wipe) the original.
  [[nodiscard]] static SecretBytes copy_of(ByteView bytes);

  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&&) noexcept = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() = default;

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] ByteView span() const { return {bytes_.data(), bytes_.size()}; }
  [[nodiscard]] std::span<std::uint8_t> mutable_span() { return {bytes_.data(), bytes_.size()}; }

  void append(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void resize(std::size_t size) { bytes_.resize(size); }
  // Wipes the contents now rather than when the buffer is released.
  void clear();

  // Constant time over the contents; values of different length are unequal (lengths are not
  // secret).
  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  std::vector<std::uint8_t, detail::WipingAllocator<std::uint8_t>> bytes_;
};

}  // namespace tamblorix::base
