#include "tamblorix/base/testing/fault_fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tamblorix/base/atomic_file.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::base::testing {
namespace {

using atomic_file::AtomicFile;
using atomic_file::Existing;

fs::ByteView view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class FaultFsTest : public ::testing::Test {
 protected:
  posix::Fd folder() { return posix::open_folder(dir_.path()).value(); }

  // Writes `body` to "name" whole through the seam, in writes of at most `piece` bytes; stops
  // after publish() when `sync_folder` is false.
  posix::SysResult<void> write_whole(std::string_view body, bool sync_folder = true) {
    auto file = AtomicFile::create(folder(), ".tmp", fs::Create::kExclusive, 0600, fs_, "t");
    if (!file) return std::unexpected(file.error());
    if (auto w = fs::write_all(fs_, "t:write", file->fd(), view(body)); !w) return w;
    if (auto p = file->publish("name", Existing::kReplace); !p) return std::unexpected(p.error().error);
    if (!sync_folder) return {};
    if (auto s = file->sync_folder(); !s) return std::unexpected(s.error().error);
    return {};
  }

  TempDir dir_;
  FaultFs fs_;
};

TEST_F(FaultFsTest, FailsTheChosenStepWithItsErrnoAndLetsTheOthersRun) {
  const struct {
    std::string point;  // empty: any step
    int hit;
    bool written;  // whether the write got through
  } cases[] = {
      {"t:create", 1, false}, {"t:write", 1, false}, {"t:write", 2, false},
      {"t:fsync", 1, false},  {"t:rename", 1, false}, {"t:sync_dir", 1, true},
      {"", 1, false},  // create, the first step of all
      {"", 3, false},  // the second write
      {"", 5, false},  // the rename
      {"t:write", 9, true},  // never reached
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point + " #" + std::to_string(c.hit));
    std::filesystem::remove(dir_ / "name");
    fs_.clear();
    fs_.cap_writes([](std::string_view, std::size_t offered) { return (offered + 1) / 2; });
    fs_.on(c.point, c.hit, ENOSPC);
    const auto done = write_whole("abc");  // two writes: "ab", "c"
    const bool reached = c.hit != 9;
    EXPECT_EQ(done.has_value(), !reached);
    if (reached) {
      EXPECT_TRUE(done.error().no_space());
    }
    EXPECT_EQ(std::filesystem::exists(dir_ / "name"), c.written);
    if (c.written) {
      EXPECT_EQ(read_file(dir_ / "name"), "abc");
    }
  }
  // The failed writes left nothing but what a finished one makes.
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"name"});
}

TEST_F(FaultFsTest, ActionsRunAtTheirStepAndDecisionsSeeEveryName) {
  std::vector<std::string> seen;
  bool ran = false;
  fs_.on("t:rename", 1, 0, [&] { ran = std::filesystem::exists(dir_ / ".tmp"); });
  fs_.decide([&](std::string_view point) {
    seen.emplace_back(point);
    return 0;
  });
  ASSERT_TRUE(write_whole("x"));
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen, (std::vector<std::string>{"t:create", "t:write", "t:fsync", "t:rename",
                                            "t:sync_dir"}));
}

// A power loss takes back what was not synced: the bytes of a file, and the entries of a folder.
TEST_F(FaultFsTest, DroppingUnsyncedDataKeepsOnlyWhatWasMadeDurable) {
  write_file(dir_ / "name", "old");
  ASSERT_TRUE(write_whole("new"));
  fs_.drop_unsynced();
  EXPECT_EQ(read_file(dir_ / "name"), "new");

  ASSERT_TRUE(write_whole("newer", false));  // the rename is not durable
  fs_.drop_unsynced();
  EXPECT_EQ(read_file(dir_ / "name"), "new");
  // The temporary file's entry was never made durable either.
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"name"});

  auto plain = fs_.create_at("p", folder(), "plain", fs::Create::kExclusive, 0600).value();
  ASSERT_TRUE(fs_.sync("p", folder()));  // the entry is durable, its bytes are not
  ASSERT_TRUE(fs::write_all(fs_, "p", plain, view("lost")));
  fs_.drop_unsynced();
  EXPECT_EQ(read_file(dir_ / "plain"), "");

  (void)fs_.create_at("p", folder(), "fresh", fs::Create::kExclusive, 0600).value();
  fs_.drop_unsynced();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "fresh"));
}

}  // namespace
}  // namespace tamblorix::base::testing
