/*
 * Runs the POSIX wrappers on real files in a temporary folder made anew for each test. The fixture
 * opens that folder as dir_, which the calls within a folder take as their base, while folder_
 * supplies paths for arranging files and for the calls that take a path. Results are mostly
 * checked through std::filesystem and the test helpers, so that a wrapper is not its own witness.
 * Failures come back as a SysError, which tests question by errno or by predicates such as
 * not_found().
 */
#include "tamblorix/base/posix.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::base::posix {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// A view without ownership: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Success or the error, whatever the value.
template <class T>
SysResult<void> outcome(const SysResult<T>& result) {
  // Dropping the value lets calls with different result types share the one Call signature used in
  // the table of calls below.
  if (!result) return std::unexpected(result.error());
  return {};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Bytes that no two offsets of a short stretch share, so that a misplaced read shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // Since 7 is odd, i * 7 alone would repeat every 256 bytes; adding i / 251 shifts the later
  // rounds. Offset 0 holds 0, while offset 256 holds 1792 + 1, which is 1 after the mask.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

class Posix : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use dir_ without
  // checking it.
  void SetUp() override {
    auto opened = open_folder(folder_.path());
    ASSERT_TRUE(opened);
    dir_ = std::move(*opened);
  }

  // Declared before dir_ and so destroyed after it: the folder outlasts the descriptor opened on
  // it.
  TempDir folder_;
  Fd dir_;
};

// A name that would be cut at a NUL byte, climb out of the folder, reach into another one or name
// nothing never reaches the kernel, whichever call it is given to.
TEST_F(Posix, TheCallsWithinAFolderRefuseAnythingButOneName) {
  write_file(folder_ / "kept", "x");
  fs::create_directories(folder_ / "inner");
  // This file exists so that "inner/file" would succeed if it got through; a missing one would
  // fail anyway and prove less.
  write_file(folder_ / "inner" / "file", "x");
  // The explicit length of 9 keeps the NUL and the tail. Cut at the NUL, the name would be "kept",
  // an existing file that could then be opened, emptied or removed.
  const std::string with_nul("kept\0tail", 9);
  using Call = std::function<SysResult<void>(std::string_view)>;
  // A rename takes two names, so the bad one is tried on one side while the other side stays
  // valid; otherwise the refusal could come from the wrong argument.
  const std::map<std::string, Call> calls = {
      {"open_at", [&](auto n) { return outcome(open_at(dir_, n, O_RDONLY)); }},
      {"open_folder_at", [&](auto n) { return outcome(open_folder_at(dir_, n)); }},
      {"open_read_at", [&](auto n) { return outcome(open_read_at(dir_, n)); }},
      {"create_new_at", [&](auto n) { return outcome(create_new_at(dir_, n)); }},
      {"create_or_truncate_at", [&](auto n) { return outcome(create_or_truncate_at(dir_, n)); }},
      {"lstat_at", [&](auto n) { return outcome(lstat_at(dir_, n)); }},
      {"make_folder_at", [&](auto n) { return make_folder_at(dir_, n); }},
      {"unlink_at", [&](auto n) { return unlink_at(dir_, n); }},
      {"rename_at from", [&](auto n) { return rename_at(dir_, n, "renamed"); }},
      {"rename_at to", [&](auto n) { return rename_at(dir_, "kept", n); }},
      {"rename_noreplace_at to", [&](auto n) { return rename_noreplace_at(dir_, "kept", n); }},
  };
  for (const auto& [call_name, call] : calls) {
    for (const std::string_view name :
         {std::string_view(), std::string_view(".."), std::string_view("inner/file"),
          std::string_view(with_nul)}) {
      SCOPED_TRACE(call_name + " of \"" + std::string(name) + "\"");
      const auto result = call(name);
      ASSERT_FALSE(result);
      // The kernel answers an empty name with ENOENT, so EINVAL shows that the wrapper itself
      // refused it.
      EXPECT_EQ(result.error().errnum(), EINVAL);
    }
  }
  // Nothing was created, renamed or removed by the refused calls, and the next check shows that
  // "kept" was not truncated either.
  EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"inner", "kept"}));
  EXPECT_EQ(read_file(folder_ / "kept"), "x");
  EXPECT_EQ(names_in(folder_ / "inner"), std::set<std::string>{"file"});

  // "." is the folder itself: a fresh descriptor of it.
  EXPECT_TRUE(open_folder_at(dir_, "."));
}

TEST_F(Posix, PathCallsRefuseANulByte) {
  write_file(folder_ / "a", "x");
  // Up to the NUL this is the path of the existing file "a", so a cut path would let stat succeed
  // and unlink remove the file.
  const fs::path cut = folder_.path().native() + std::string("/a\0b", 4);
  EXPECT_EQ(stat(cut).error().errnum(), EINVAL);
  EXPECT_EQ(lstat(cut).error().errnum(), EINVAL);
  EXPECT_EQ(open(cut, O_RDONLY).error().errnum(), EINVAL);
  EXPECT_EQ(open_folder(cut).error().errnum(), EINVAL);
  EXPECT_EQ(unlink(cut).error().errnum(), EINVAL);
  EXPECT_EQ(make_dirs(cut).error().errnum(), EINVAL);
  EXPECT_EQ(list_folder(cut).error().errnum(), EINVAL);
  EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"a"});
  // An empty path is no folder to open, not the working folder.
  EXPECT_EQ(open_folder(fs::path()).error().errnum(), EINVAL);
}

TEST_F(Posix, CallsWithinAFolderNeverFollowALink) {
  write_file(folder_ / "target", "secret");
  fs::create_directories(folder_ / "folder");
  fs::create_symlink(folder_ / "target", folder_ / "file-link");
  fs::create_symlink(folder_ / "folder", folder_ / "folder-link");

  EXPECT_TRUE(open_read_at(dir_, "file-link").error().is_link());
  // Following the link here would empty "target", which the read of its contents below would
  // reveal.
  EXPECT_TRUE(create_or_truncate_at(dir_, "file-link").error().is_link());
  const SysError through_folder_link = open_folder_at(dir_, "folder-link").error();
  // A refused link may be reported as ELOOP or, when a folder is demanded as well, as ENOTDIR, so
  // both answers are accepted.
  EXPECT_TRUE(through_folder_link.is_link() || through_folder_link.not_a_folder());
  EXPECT_EQ(type_of(*lstat_at(dir_, "file-link")), FileType::kLink);
  EXPECT_EQ(read_file(folder_ / "target"), "secret");

  // By path, only a final link is left alone by lstat and O_NOFOLLOW.
  EXPECT_EQ(type_of(*stat(folder_ / "file-link")), FileType::kRegular);
  EXPECT_EQ(type_of(*lstat(folder_ / "file-link")), FileType::kLink);
  EXPECT_TRUE(open(folder_ / "file-link", O_RDONLY | O_NOFOLLOW).error().is_link());
  // Unlike open_folder_at, the call by path follows a final link to a folder.
  EXPECT_TRUE(open_folder(folder_ / "folder-link"));
}

TEST_F(Posix, ErrorsAnswerWhatTheyAre) {
  write_file(folder_ / "file", "x");
  fs::create_directories(folder_ / "folder");
  EXPECT_TRUE(open_read_at(dir_, "missing").error().not_found());
  EXPECT_TRUE(create_new_at(dir_, "file").error().exists());
  EXPECT_TRUE(open_folder_at(dir_, "file").error().not_a_folder());
  // Linux reports EISDIR for unlinking a folder, where POSIX names EPERM, so this expectation is
  // tied to the platform.
  EXPECT_TRUE(unlink_at(dir_, "folder").error().is_a_folder());
  EXPECT_TRUE(make_folder_at(dir_, "folder").error().exists());
  EXPECT_TRUE(unlink(folder_ / "missing").error().not_found());

  const SysError full = SysError::from_errno(ENOSPC);
  EXPECT_TRUE(full.no_space());
  EXPECT_FALSE(full.not_found() || full.exists() || full.unsupported());
  // EINVAL belongs here because calls such as renameat2 use it when the filesystem does not
  // support a flag.
  for (const int errnum : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    EXPECT_TRUE(SysError::from_errno(errnum).unsupported()) << errnum;
  }
  // A write that takes no bytes sets no errno, so it has a cause of its own, with errnum 0, and
  // must not match the predicates that stand for an errno.
  const SysError wrote_nothing = SysError::of(SysError::Cause::kWriteZero);
  EXPECT_EQ(wrote_nothing.errnum(), 0);
  EXPECT_FALSE(wrote_nothing.not_found() || wrote_nothing.no_space());
}

TEST_F(Posix, MakeDirsMakesEveryMissingFolderOnce) {
  const fs::path deep = folder_ / "a" / "b" / "c";
  ASSERT_TRUE(make_dirs(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(make_dirs(deep));  // already there
  // An empty path has no folder to make and counts as success, whereas open_folder refuses it.
  EXPECT_TRUE(make_dirs(fs::path()));

  fs::create_symlink(folder_ / "a", folder_ / "link");
  // A link to a folder in the middle of the path is followed, so "d" is made inside "a".
  EXPECT_TRUE(make_dirs(folder_ / "link" / "d"));
  EXPECT_TRUE(fs::is_directory(folder_ / "a" / "d"));

  write_file(folder_ / "file", "x");
  EXPECT_TRUE(make_dirs(folder_ / "file").error().exists());
  // The same file gives a different error by its place in the path: at the end the name is taken,
  // as a parent it is no folder.
  EXPECT_TRUE(make_dirs(folder_ / "file" / "below").error().not_a_folder());
}

TEST_F(Posix, RenamesReplaceOnlyWhenAsked) {
  write_file(folder_ / "one", "one");
  write_file(folder_ / "two", "two");
  // The refused rename must leave both files in place; the plain rename below still needs "one" as
  // its source.
  EXPECT_TRUE(rename_noreplace_at(dir_, "one", "two").error().exists());
  EXPECT_EQ(read_file(folder_ / "two"), "two");
  ASSERT_TRUE(rename_at(dir_, "one", "two"));
  EXPECT_EQ(read_file(folder_ / "two"), "one");
  ASSERT_TRUE(rename_noreplace_at(dir_, "two", "three"));
  EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"three"});
}

TEST_F(Posix, ListsAFolderWithTheTypeOfEachEntry) {
  write_file(folder_ / "file", "x");
  fs::create_directories(folder_ / "folder");
  // The target does not exist, so the entry can get its type only from the link itself and not by
  // following it.
  fs::create_symlink(folder_ / "gone", folder_ / "link");
  const auto entry = [](std::string name, FileType type) {
    return ::testing::AllOf(::testing::Field(&DirEntry::name, name),
                            ::testing::Field(&DirEntry::type, type));
  };
  // Folder order is unspecified, so the match ignores it, but it still demands exactly these
  // three: "." or ".." in the listing would fail.
  const auto expected =
      UnorderedElementsAre(entry("file", FileType::kRegular), entry("folder", FileType::kFolder),
                           entry("link", FileType::kLink));
  EXPECT_THAT(*list_folder(folder_.path()), expected);
  // The descriptor can be listed again: the listing starts over, not where the last one ended.
  EXPECT_THAT(*list_folder(dir_), expected);
  EXPECT_THAT(*list_folder(dir_), expected);

  EXPECT_TRUE(list_folder(folder_ / "missing").error().not_found());
  EXPECT_TRUE(list_folder(folder_ / "file").error().not_a_folder());
}

TEST_F(Posix, ReadsAndWritesWholeBuffersAcrossShortTransfers) {
  // Larger than every internal buffer, so each loop goes round more than once.
  const std::string contents = pattern(300 * 1024 + 17);
  {
    auto out = create_new_at(dir_, "data");
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all(*out, bytes_of(contents)));
    ASSERT_TRUE(fsync(*out));
  }
  EXPECT_EQ(read_file(folder_ / "data"), contents);

  auto in = open_read_at(dir_, "data");
  ASSERT_TRUE(in);
  EXPECT_EQ(text_of(*read_all(*in)), contents);

  std::vector<std::uint8_t> buffer(100);
  // read_all has left the descriptor's position at the end of the file; read_at goes by the offset
  // it is given, so it still finds the bytes from 1000 to 1099.
  ASSERT_EQ(*read_at(*in, buffer, 1000), 100u);
  EXPECT_EQ(text_of(buffer), contents.substr(1000, 100));
  // Reading at the end of the file is a success with 0 bytes, not an error.
  EXPECT_EQ(*read_at(*in, buffer, contents.size()), 0u);

  // read_full goes on from the current position, which on the first descriptor is the end, so it
  // needs a new one.
  auto again = open_read_at(dir_, "data");
  ASSERT_TRUE(again);
  // With 50 bytes to spare the buffer cannot be filled: read_full must stop at the end of the file
  // and report 307217 of 307267 bytes.
  std::vector<std::uint8_t> whole(contents.size() + 50);
  ASSERT_EQ(*read_full(*again, whole), contents.size());
  whole.resize(contents.size());
  EXPECT_EQ(text_of(whole), contents);
}

TEST_F(Posix, CopyAllAppendsTheRestOfTheSource) {
  const std::string contents = pattern(200 * 1024 + 3);
  write_file(folder_ / "source", contents);
  write_file(folder_ / "copy", "head:");
  auto from = open_read_at(dir_, "source");
  ASSERT_TRUE(from);
  std::vector<std::uint8_t> skipped(10);
  // Moves the source's position to 10; copy_all starts there and not at the beginning.
  ASSERT_EQ(*read_full(*from, skipped), 10u);
  auto to = open_at(dir_, "copy", O_WRONLY);
  ASSERT_TRUE(to);
  // Opening without O_APPEND puts the position at 0, where the copy would overwrite "head:". The
  // seek moves it to 5, the length of that text.
  ASSERT_EQ(::lseek(to->get(), 0, SEEK_END), 5);
  auto copied = copy_all(*from, *to);
  ASSERT_TRUE(copied);
  // The count covers what was copied in this call: 204803 - 10 = 204793 bytes, without the five
  // already in the target.
  EXPECT_EQ(*copied, contents.size() - 10);
  EXPECT_EQ(read_file(folder_ / "copy"), "head:" + contents.substr(10));
}

}  // namespace
}  // namespace tamblorix::base::posix
