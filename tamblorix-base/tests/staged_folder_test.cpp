/*
 * Drives StagedFolder through its life on real folders: create makes a folder under a staging
 * name, the test fills it through path(), sync comes next, and publish gives it its final name.
 * The results are checked with plain file helpers as well as through the class. Both ways out are
 * covered, publishing and destruction without it, and so are the refusals: a final name in use, a
 * staging name in use and a missing parent.
 */
#include "tamblorix/base/staged_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::base {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::string_view kStaging = ".building-1";

// Of the names staged below only "catalogue" matches, so sync meets files on both sides of the
// predicate.
bool is_catalogue(std::string_view name) { return name.starts_with("cat"); }

TEST(StagedFolder, AFilledFolderAppearsWholeUnderItsName) {
  TempDir parent;
  TempDir elsewhere;
  auto staged = StagedFolder::create(parent.path(), std::string(kStaging)).value();
  EXPECT_EQ(staged.path(), parent / kStaging);
  EXPECT_EQ((fs::status(staged.path()).permissions() & fs::perms::group_all), fs::perms::none);
  fs::create_directories(staged.path() / "a" / "b");
  write_file(staged.path() / "a" / "b" / "catalogue", "rows");
  write_file(staged.path() / "note", "text");
  // The link leads to a folder outside the tree; sync has to succeed with it among the entries.
  fs::create_directory_symlink(elsewhere.path(), staged.path() / "a" / "link");
  EXPECT_EQ(names_in(parent.path()), (std::set<std::string>{std::string(kStaging)}));

  ASSERT_TRUE(staged.sync(is_catalogue));
  ASSERT_TRUE(staged.publish("final"));
  EXPECT_TRUE(staged.published());
  // path() must follow the folder to its new name, and the staging name must be gone from the
  // parent.
  EXPECT_EQ(staged.path(), parent / "final");
  EXPECT_EQ(names_in(parent.path()), (std::set<std::string>{"final"}));
  EXPECT_EQ(read_file(parent / "final" / "a" / "b" / "catalogue"), "rows");
  EXPECT_EQ(read_file(parent / "final" / "note"), "text");
}

// A name in use is never replaced, whatever holds it: the folder stays staged for another name.
TEST(StagedFolder, ANameInUseIsLeftAloneAndAnotherCanBeTried) {
  // The empty folder is the subtle case: a plain POSIX rename of a folder would replace it without
  // an error.
  for (const char* taken : {"empty folder", "full folder", "file"}) {
    SCOPED_TRACE(taken);
    TempDir parent;
    const std::string kind(taken);
    if (kind == "file") {
      write_file(parent / "final", "theirs");
    } else {
      fs::create_directory(parent / "final");
      if (kind == "full folder") write_file(parent / "final" / "x", "theirs");
    }
    auto staged = StagedFolder::create(parent.path(), std::string(kStaging)).value();
    write_file(staged.path() / "mine", "mine");
    ASSERT_TRUE(staged.sync());
    const auto refused = staged.publish("final");
    ASSERT_FALSE(refused);
    // POSIX lets a rename onto a full folder fail with either EEXIST or ENOTEMPTY.
    EXPECT_TRUE(refused.error().exists() || refused.error().errnum() == ENOTEMPTY);
    EXPECT_FALSE(staged.published());
    EXPECT_FALSE(fs::exists(parent / "final" / "mine"));

    ASSERT_TRUE(staged.publish("final-1"));
    EXPECT_EQ(read_file(parent / "final-1" / "mine"), "mine");
  }
}

// Until it is published the folder is claimed, so no sweep takes it; a build that ends without
// publishing takes its folder with it, and a moved build hands the folder on whole.
TEST(StagedFolder, AnUnpublishedFolderIsClaimedThenRemoved) {
  TempDir parent;
  const auto folder = posix::open_folder(parent.path()).value();
  const auto ours = [](std::string_view name) { return name.starts_with(".building-"); };
  // Declared outside the block so that the folder outlives staged, whose destructor runs on the
  // moved-from object at the closing brace and must leave the folder alone.
  std::optional<StagedFolder> moved;
  {
    auto staged = StagedFolder::create(parent.path(), std::string(kStaging)).value();
    fs::create_directories(staged.path() / "deep" / "er");
    write_file(staged.path() / "deep" / "er" / "file", "x");
    moved.emplace(std::move(staged));
  }
  // The name matches and any age qualifies, so the claim alone keeps the folder from being swept.
  EXPECT_EQ(leftovers::sweep(folder, ours, leftovers::Age::kAny), 0u);
  EXPECT_EQ(read_file(moved->path() / "deep" / "er" / "file"), "x");
  moved.reset();
  EXPECT_TRUE(names_in(parent.path()).empty());
}

TEST(StagedFolder, AStagingNameInUseOrAMissingParentIsRefused) {
  TempDir parent;
  fs::create_directory(parent / kStaging);
  write_file(parent / kStaging / "theirs", "x");
  const auto taken = StagedFolder::create(parent.path(), std::string(kStaging));
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().exists());
  // The failed create must not have removed or emptied a folder it did not make.
  EXPECT_EQ(read_file(parent / kStaging / "theirs"), "x");

  const auto missing = StagedFolder::create(parent / "absent", std::string(kStaging));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
}

}  // namespace
}  // namespace tamblorix::base
