/*
 * Exercises SecretBytes as a value first, through equality, moves and growth, then the memory
 * beneath it. The memory tests read the kernel's account of the process in /proc/self/smaps, so
 * they need Linux, and one calls the detail allocator directly to see what a released block holds
 * when it comes back. Turning core dumps off changes a whole process, so that check runs in a
 * child and reports through its exit code.
 */
#include "tamblorix/base/secret.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>

#include "tamblorix/base/testing/child_process.hpp"

namespace tamblorix::base {
namespace {

SecretBytes of(std::initializer_list<std::uint8_t> bytes) {
  const std::vector<std::uint8_t> v(bytes);
  return SecretBytes::copy_of(v);
}

TEST(Secret, EqualityComparesLengthThenEveryByte) {
  EXPECT_TRUE(SecretBytes(0) == SecretBytes(0));
  EXPECT_FALSE(SecretBytes(32) == SecretBytes(31));
  // Two fresh buffers must match, so the sized constructor has to leave its bytes in a known
  // state.
  EXPECT_TRUE(SecretBytes(32) == SecretBytes(32));
  EXPECT_TRUE(of({1, 2, 3}) == of({1, 2, 3}));
  EXPECT_FALSE(of({1, 2, 3}) == of({1, 2, 4}));  // differs in the last byte only
  EXPECT_FALSE(of({0, 2, 3}) == of({1, 2, 3}));  // differs in the first byte only
  EXPECT_FALSE(of({1, 2}) == of({1, 2, 0}));     // a prefix is not equal
}

TEST(Secret, IsMoveOnlyAndMovingEmptiesTheSource) {
  static_assert(!std::is_copy_constructible_v<SecretBytes>);
  static_assert(!std::is_copy_assignable_v<SecretBytes>);
  // A vector of secrets relocates its elements as it grows; a move that cannot throw keeps that
  // step from failing halfway.
  static_assert(std::is_nothrow_move_constructible_v<SecretBytes>);
  SecretBytes a = of({9, 8, 7});
  SecretBytes b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_TRUE(b == of({9, 8, 7}));
  b = of({1});
  EXPECT_TRUE(b == of({1}));
}

TEST(Secret, GrowthAcrossReallocationsKeepsTheContents) {
  SecretBytes s;
  std::vector<std::uint8_t> expected;
  for (int round = 0; round < 10; ++round) {
    // Each chunk holds its round number, so a chunk lost or misplaced in the 370 bytes shows up in
    // the comparison.
    const std::vector<std::uint8_t> chunk(37, static_cast<std::uint8_t>(round));
    s.append(chunk);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  EXPECT_TRUE(s == SecretBytes::copy_of(expected));
  s.resize(3);
  EXPECT_EQ(s.size(), 3u);
  s.clear();
  EXPECT_TRUE(s.empty());
}

// The VmFlags line of the mapping of this process that holds `address`, from /proc/self/smaps.
std::string flags_of_mapping_at(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t low = 0, high = 0;
    char dash = 0;
    std::istringstream range(line);
    // Only a header line such as "1000-3000 rw-p" parses as two hex numbers around a dash. The
    // field lines below it do not, so inside keeps its value until the next header.
    if (range >> std::hex >> low >> dash >> high && dash == '-') {
      // The end is exclusive: with 1000-3000, address 3000 belongs to the next mapping.
      inside = low <= at && at < high;
    } else if (inside && line.starts_with("VmFlags:")) {
      // The added space lets a search for a flag with a space on both sides match the last flag
      // too.
      return line + " ";
    }
  }
  return "";
}

TEST(Secret, BuffersAreLeftOutOfCoreDumps) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{32}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    SecretBytes key(size);
    const std::string flags = flags_of_mapping_at(key.data());
    ASSERT_FALSE(flags.empty());
    // The kernel lists dd for a mapping marked as not to be dumped.
    EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
    // Every page of the buffer is covered, its last byte too.
    EXPECT_EQ(flags_of_mapping_at(key.data() + size - 1), flags);
  }
}

TEST(Secret, ManySmallSecretsAtOnceAreEachLeftOutOfCoreDumps) {
  // More than one slab's worth of each small size, alive together.
  std::vector<SecretBytes> held;
  for (const std::size_t size : {std::size_t{32}, std::size_t{255}, std::size_t{2048}}) {
    for (int i = 0; i < 1100; ++i) {
      held.emplace_back(size);
      // Stamps the last byte with i cut to 8 bits: 300 becomes 44. Slots that overlapped would
      // overwrite each other's stamps.
      held.back().mutable_span()[size - 1] = static_cast<std::uint8_t>(i);
    }
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    const auto& key = held[i];
    ASSERT_EQ(key.span().back(), static_cast<std::uint8_t>(i % 1100)) << i;
    // Each lookup reads smaps from the top, so only every 97th secret is sampled.
    if (i % 97 == 0) {
      EXPECT_NE(flags_of_mapping_at(key.data()).find(" dd "), std::string::npos) << i;
      EXPECT_NE(flags_of_mapping_at(key.data() + key.size() - 1).find(" dd "), std::string::npos);
    }
  }
}

TEST(Secret, ReleasedMemoryIsWipedBeforeItIsHandedOutAgain) {
  for (const std::size_t size : {std::size_t{32}, std::size_t{1000}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    auto* first = static_cast<std::uint8_t*>(detail::secret_allocate(size));
    std::fill_n(first, size, std::uint8_t{0xab});
    detail::secret_release(first, size);
    // Small sizes reuse the slot just released; a large one may land anywhere, but whatever it
    // gets must not hold the earlier secret.
    auto* again = static_cast<std::uint8_t*>(detail::secret_allocate(size));
    if (size <= 2048) {
      EXPECT_EQ(again, first);
    }
    EXPECT_EQ(std::count(again, again + size, std::uint8_t{0xab}), 0);
    detail::secret_release(again, size);
  }
}

TEST(Secret, CoreDumpsCanBeTurnedOff) {
  const auto exit = testing::run_in_child([] {
    disable_core_dumps();
    rlimit core{};
    // The hard limit must be zero too, or the process could raise the soft one again.
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) {
      std::_Exit(2);
    }
    // prctl returns the flag itself, so a failed call, which gives -1, also ends in code 3.
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) std::_Exit(3);
  });
  EXPECT_EQ(exit, (testing::ChildExit{.code = 0, .signal = 0}));
}

}  // namespace
}  // namespace tamblorix::base
