/*
 * Checks where a drive's files live under a data root, how its folders are made and found again,
 * and which export destinations are refused. Path building runs on fixed strings, while the other
 * groups work on real files in a temporary folder. Discovery depends on the layout that folder
 * creation leaves behind, and the outside check has to recognise that same data folder even when
 * it is reached through a link.
 */
#include "tamblorix/core/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "test_support.hpp"

namespace tamblorix::core::paths {
namespace {

using contracts::error::ErrorKind;
using contracts::ids::DriveId;
using testing::TempDir;
namespace fs = std::filesystem;

// The text must be a well-formed id, since the parse result is dereferenced without a check.
DriveId id_of(const char* text) { return *DriveId::parse(text); }

TEST(DrivePaths, BuildsTheLayoutUnderTheDataRoot) {
  const DrivePaths paths("/data");
  const DriveId id = id_of("0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(paths.drive_dir(id), "/data/drives/0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(paths.drive_db(id), "/data/drives/0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0/drive.sqlite3");
  EXPECT_EQ(paths.objects_dir(id), "/data/drives/0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0/objects");
}

TEST(DrivePaths, EnsuringFoldersCreatesThemOnceAndRefusesAFileInTheWay) {
  TempDir dir;
  const DrivePaths paths(dir / "root");
  const DriveId id = DriveId::generate();
  ASSERT_TRUE(paths.ensure_drive_dirs(id));
  EXPECT_TRUE(fs::is_directory(paths.objects_dir(id)));
  // Existing folders are no error, so the call can be repeated for the same drive.
  ASSERT_TRUE(paths.ensure_drive_dirs(id));
  // Every folder made is the user's alone.
  for (const auto& made :
       {dir / "root", dir / "root" / "drives", paths.drive_dir(id), paths.objects_dir(id)}) {
    // owner_all is mode 0700, and the comparison is exact, so one stray group or other bit fails
    // it.
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  // A drive made by an earlier build, readable by others, is tightened.
  fs::permissions(paths.drive_dir(id), fs::perms::all);
  fs::permissions(paths.objects_dir(id), fs::perms::all);
  ASSERT_TRUE(paths.ensure_drive_dirs(id));
  EXPECT_EQ(fs::status(paths.drive_dir(id)).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(paths.objects_dir(id)).permissions(), fs::perms::owner_all);

  // The drive folder exists but a plain file stands where its objects folder belongs. Creation
  // must report that as already_exists and not take the file for a folder.
  const DriveId blocked = DriveId::generate();
  fs::create_directories(paths.drive_dir(blocked));
  testing::write_file(paths.objects_dir(blocked), "a plain file");
  auto made = paths.ensure_drive_dirs(blocked);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(made.error().detail(), "paths:create_dirs:already_exists");
}

TEST(DrivePaths, DiscoversOnlyFoldersNamedByAnIdThatHoldACatalogue) {
  TempDir dir;
  const DrivePaths paths(dir.path());
  auto nothing = paths.discover_drives();
  ASSERT_TRUE(nothing);  // no "drives" folder at all
  EXPECT_TRUE(nothing->empty());

  const DriveId a = id_of("a0000000-0000-4000-8000-000000000000");
  const DriveId zero = id_of("00000000-0000-4000-8000-000000000000");
  const DriveId five = id_of("50000000-0000-4000-8000-000000000000");
  for (const DriveId& id : {a, zero, five}) {
    ASSERT_TRUE(paths.ensure_drive_dirs(id));
    // An empty file is enough, as discovery asks for the presence of the catalogue and not for its
    // contents.
    testing::write_file(paths.drive_db(id), "");
  }
  // Not drives: a folder named by an id without a catalogue, a file named by an id, a folder
  // with another name holding a catalogue, and a folder named by an upper-case id whose
  // lowercase form (the path looked up) holds nothing on this case-sensitive file system.
  fs::create_directories(dir / "drives" / DriveId::generate().to_string());
  testing::write_file(dir / "drives" / DriveId::generate().to_string(), "");
  fs::create_directories(dir / "drives" / "notes");
  testing::write_file(dir / "drives" / "notes" / "drive.sqlite3", "");
  std::string upper = DriveId::generate().to_string();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  fs::create_directories(dir / "drives" / upper);
  testing::write_file(dir / "drives" / upper / "drive.sqlite3", "");
  // A name that is not valid UTF-8 has to be passed over without failing the whole listing.
  testing::write_file(dir / "drives" / std::string("\xff\xfe", 2), "");

  auto found = paths.discover_drives();
  ASSERT_TRUE(found) << found.error().detail();
  // The drives were made in the order a, zero, five, but come back sorted by id. A directory
  // listing promises no order of its own.
  EXPECT_EQ(*found, (std::vector<DriveId>{zero, five, a}));
}

TEST(DrivePaths, ADrivesFolderThatCannotBeListedFailsDiscovery) {
  TempDir dir;
  // Only a missing drives folder means no drives; one that is present but cannot be listed is an
  // error.
  testing::write_file(dir / "drives", "not a folder");
  auto found = DrivePaths(dir.path()).discover_drives();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().detail(), "paths:read_drives:io");  // ENOTDIR
}

TEST(DataRoot, IsFoundOnlyAboveAnObjectsFolderOfTheLayout) {
  const DrivePaths paths("/data/app");
  const DriveId id = DriveId::generate();
  // This is the inverse of objects_dir: a root comes back only if the path ends in drives, a valid
  // id and objects. The refusals below break the id, the last name and the depth in turn.
  EXPECT_EQ(data_root_of(paths.objects_dir(id)), fs::path("/data/app"));
  EXPECT_EQ(data_root_of("/data/app/drives/not-an-id/objects"), std::nullopt);
  EXPECT_EQ(data_root_of(paths.drive_dir(id) / "elsewhere"), std::nullopt);
  EXPECT_EQ(data_root_of("/tmp/objects"), std::nullopt);
}

TEST(CheckOutside, RefusesAnyPathIntoTheFolderButNoOther) {
  TempDir dir;
  const DrivePaths paths(dir / "data");
  const DriveId id = DriveId::generate();
  ASSERT_TRUE(paths.ensure_drive_dirs(id));
  fs::create_directories(dir / "exports");
  // The link lies outside the data folder but leads into it, so comparing path texts alone would
  // let a destination below it through.
  fs::create_directory_symlink(paths.drive_dir(id), dir / "exports" / "shortcut");
  // The name data-like begins with the letters of data, so folders must be compared as whole names
  // and not as text prefixes. A destination below data is refused even where its own folders do
  // not exist yet.
  const struct {
    fs::path destination;
    bool refused;
  } cases[] = {
      {paths.drive_db(id), true},  // the catalogue itself
      {paths.objects_dir(id) / "ab" / "x", true},
      {dir / "data" / "x", true},
      {dir / "exports" / "shortcut" / "drive.sqlite3", true},
      {dir / "exports" / "x", false},
      {dir / "data-like" / "x", false},  // a folder that does not exist is left to the export
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    const auto checked = check_outside(c.destination.string(), dir / "data");
    EXPECT_EQ(checked.has_value(), !c.refused);
    if (!checked) {
      EXPECT_EQ(checked.error().detail(), "export:destination_in_data_folder");
    }
  }
}

TEST(CheckDestination, RefusesEmptyDirectoryAndSymlinkPaths) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  // A link to nothing must still be refused as a symlink, so the check has to look at the link
  // itself; its target would seem to be a free path.
  fs::create_symlink(dir / "missing", dir / "dangling");

  // An existing plain file passes, and so does a path with missing parents. In the last case the
  // explicit length of 2 keeps the zero byte and the x behind it in the string.
  const struct {
    std::string path;
    const char* refusal;  // nullptr: passes
  } cases[] = {
      {"", "export:empty_destination"},
      {(dir / "new.txt").string(), nullptr},
      {(dir / "no" / "such" / "folder" / "f").string(), nullptr},
      {(dir / "file").string(), nullptr},
      {(dir / "folder").string(), "export:destination_is_directory"},
      {(dir / "link").string(), "export:destination_is_symlink"},
      {(dir / "dangling").string(), "export:destination_is_symlink"},
      {(dir / "file").string() + std::string("\0x", 2), nullptr},  // cannot be examined
  };
  for (const auto& c : cases) {
    auto checked = check_destination(c.path);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << c.path;
    } else {
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error().kind(), ErrorKind::kInvalidInput);
      EXPECT_EQ(checked.error().detail(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace tamblorix::core::paths
