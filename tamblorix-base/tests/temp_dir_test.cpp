/*
 * Checks the temporary folder that tests work in and the plain helpers that write, read and list
 * files there. TempDir owns its folder: the constructor makes it, the destructor removes it, and a
 * move passes that duty on. Tests that look at the disk after an owner is gone copy its path
 * first.
 */
#include "tamblorix/base/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <utility>

namespace tamblorix::base::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsAFreshPrivateFolderNamedByItsPrefix) {
  const TempDir one("tamblorix-probe");
  const TempDir two("tamblorix-probe");
  EXPECT_NE(one.path(), two.path());
  for (const TempDir* dir : {&one, &two}) {
    EXPECT_EQ(dir->path().parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(dir->path().filename().string().starts_with("tamblorix-probe-"));
    EXPECT_TRUE(fs::is_directory(dir->path()));
    EXPECT_TRUE(fs::is_empty(dir->path()));
    EXPECT_EQ(fs::status(dir->path()).permissions(), fs::perms::owner_all);
  }
  EXPECT_EQ(one / "a" / "b", one.path() / "a" / "b");
}

// Tests take rights away from folders to provoke failures; the folder still goes whole.
TEST(TempDir, RemovesEverythingAlsoBehindFoldersWithoutRights) {
  fs::path path;
  {
    const TempDir dir;
    path = dir.path();
    write_file(dir / "locked/inner/file", "x");
    write_file(dir / "readonly/file", "y");
    fs::create_directory_symlink(dir / "locked", dir / "link");
    // Rights go from the inside out: once locked has none, an ordinary user can no longer reach
    // inner to change it.
    fs::permissions(dir / "locked/inner", fs::perms::none);
    fs::permissions(dir / "locked", fs::perms::none);
    fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, AMoveHandsTheFolderOnAndOnlyItsLastOwnerRemovesIt) {
  // Held by pointer so that the moved-from object can be destroyed before the folder is checked.
  auto first = std::make_unique<TempDir>();
  const fs::path path = first->path();
  TempDir second(std::move(*first));
  EXPECT_TRUE(first->path().empty());
  first.reset();
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(second.path(), path);

  TempDir third;
  const fs::path replaced = third.path();
  // The target already owns a folder, which the assignment must remove, since no object refers to
  // it afterwards.
  third = std::move(second);
  EXPECT_FALSE(fs::exists(replaced));
  EXPECT_EQ(third.path(), path);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(TestFiles, WriteMakesParentsReadGivesTheWholeFileAndNamesListLinksUnfollowed) {
  const TempDir dir;
  // The length is given because the text holds a zero byte, where a plain literal would end.
  const std::string binary("a\0b\r\n\xff", 6);
  write_file(dir / "x/y/z.bin", binary);
  EXPECT_EQ(read_file(dir / "x/y/z.bin"), binary);
  write_file(dir / "x/y/z.bin", "shorter");
  EXPECT_EQ(read_file(dir / "x/y/z.bin"), "shorter");
  EXPECT_EQ(read_file(dir / "missing"), "");

  fs::create_symlink(dir / "nowhere", dir / "x" / "dangling");
  EXPECT_EQ(names_in(dir / "x"), (std::set<std::string>{"dangling", "y"}));
  EXPECT_TRUE(names_in(dir / "missing").empty());
}

}  // namespace
}  // namespace tamblorix::base::testing
