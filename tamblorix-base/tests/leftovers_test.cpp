#include "tamblorix/base/leftovers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>

#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::base::leftovers {
namespace {

using testing::backdate;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

bool ours(std::string_view name) { return name.starts_with(".ours-"); }

class Leftovers : public ::testing::Test {
 protected:
  posix::Fd folder() {
    auto opened = posix::open_folder(scratch_.path());
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }

  TempDir scratch_;
};

// Only our own names, older than the sweeping process and held by nobody, go; a folder goes with
// everything in it, and a link inside it goes as a link.
TEST_F(Leftovers, SweepRemovesOnlyOldUnclaimedEntriesOfOurs) {
  TempDir elsewhere;
  write_file(elsewhere / "kept", "outside");
  const struct {
    const char* name;
    bool folder;
    bool old;
    bool claimed;
    bool removed;
  } cases[] = {
      {".ours-file", false, true, false, true},
      {".ours-tree", true, true, false, true},
      {".ours-new", false, false, false, false},
      {".ours-running", false, true, true, false},
      {".ours-running-tree", true, true, true, false},
      {".theirs", false, true, false, false},
  };
  std::vector<Claim> claims;
  const posix::Fd dir = folder();
  for (const auto& c : cases) {
    const fs::path path = scratch_ / c.name;
    if (c.folder) {
      write_file(path / "drives" / "inner" / "file", "bytes");
      fs::create_symlink(elsewhere.path(), path / "drives" / "link");
    } else {
      write_file(path, "plaintext");
    }
    if (c.old) backdate(path);
    if (c.claimed) claims.push_back(Claim::take(dir, c.name).value());
  }

  EXPECT_EQ(sweep(dir, ours), 2u);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(scratch_ / c.name), !c.removed) << c.name;
  }
  EXPECT_EQ(read_file(elsewhere / "kept"), "outside");

  // Released, the running ones are leftovers like any other.
  claims.clear();
  EXPECT_EQ(sweep(dir, ours), 2u);
  EXPECT_EQ(names_in(scratch_.path()), (std::set<std::string>{".ours-new", ".theirs"}));
}

// A claim is exclusive against every other open of the entry, in this process or another, and
// goes with the process that held it.
TEST_F(Leftovers, AClaimExcludesOthersUntilItsHolderEnds) {
  write_file(scratch_ / ".ours-a", "a");
  const posix::Fd dir = folder();
  {
    const Claim held = Claim::take(dir, ".ours-a").value();
    const auto second = Claim::take(dir, ".ours-a");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().errnum(), EWOULDBLOCK);
  }
  EXPECT_TRUE(Claim::take(dir, ".ours-a"));

  // A writer killed while it holds its claim leaves it free.
  auto child = testing::ChildProcess::forked([&] {
    const posix::Fd own = posix::open_folder(scratch_.path()).value();
    const Claim held = Claim::take(own, ".ours-a").value();
    write_file(scratch_ / "holding", "");
    for (;;) ::pause();
  });
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->wait_until([&] { return fs::exists(scratch_ / "holding"); },
                                std::chrono::seconds(10)));
  EXPECT_FALSE(Claim::take(dir, ".ours-a"));
  ASSERT_TRUE(child->kill().killed());
  EXPECT_TRUE(Claim::take(dir, ".ours-a"));
}

// "Older than this process" is per process: what a parent made just now is new to the parent and
// old to a child forked after it.
TEST_F(Leftovers, AgeIsMeasuredAgainstTheSweepingProcess) {
  const timespec start = process_start();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_LE(start.tv_sec, now.tv_sec);

  write_file(scratch_ / ".ours-made-now", "x");
  // More than a clock tick of the kernel's process record between the file and the child.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const posix::Fd dir = folder();
  EXPECT_EQ(sweep(dir, ours), 0u);
  const auto exit = testing::run_in_child([&] {
    const posix::Fd own = posix::open_folder(scratch_.path()).value();
    ::_exit(sweep(own, ours) == 1 ? 0 : 1);
  });
  EXPECT_EQ(exit.code, 0) << exit.describe();
  EXPECT_FALSE(fs::exists(scratch_ / ".ours-made-now"));
}

TEST(LowerHex, AcceptsExactlyTheCountOfLowercaseDigits) {
  EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
  EXPECT_FALSE(is_lower_hex("0123456789ABCDEF", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcde", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdefg", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdeg", 16));
}

}  // namespace
}  // namespace tamblorix::base::leftovers
