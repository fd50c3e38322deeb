/*
 * Exercises AtomicFile on real files in a scratch folder: a temporary file is created and written,
 * then committed in one call or step by step, discarded, or dropped by its destructor. The tests
 * list the folder as well as reading the files, so a temporary or reserved name left behind counts
 * as a failure. Expected errors are checked by the step that failed or by their cause.
 */
#include "tamblorix/base/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::base::atomic_file {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class AtomicFileTest : public ::testing::Test {
 protected:
  posix::Fd folder() {
    auto opened = posix::open_folder(scratch_.path());
    // EXPECT_ rather than ASSERT_, which gtest allows only in functions that return void.
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }

  // A temporary file ".tmp" holding `body`, or the test fails.
  AtomicFile written(std::string_view body, Create how = Create::kExclusive) {
    auto file = AtomicFile::create(folder(), ".tmp", how);
    EXPECT_TRUE(file);
    EXPECT_TRUE(posix::write_all(
        file->fd(), std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
    return std::move(*file);
  }

  TempDir scratch_;
};

TEST_F(AtomicFileTest, CommitPutsTheWholeFileUnderItsNameAndLeavesNothingElse) {
  for (const Existing existing :
       {Existing::kReplace, Existing::kKeep, Existing::kKeepByReservation}) {
    SCOPED_TRACE(static_cast<int>(existing));
    // The two keeping modes refuse a name that exists, so each round starts without it.
    std::filesystem::remove(scratch_ / "name");
    AtomicFile file = written("contents");
    EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{".tmp"});
    ASSERT_TRUE(file.commit("name", existing));
    EXPECT_EQ(read_file(scratch_ / "name"), "contents");
    EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{"name"});
    struct stat st {};
    ASSERT_EQ(::stat((scratch_ / "name").c_str(), &st), 0);
    // The umask can be read only by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022, for example, the mode must be 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

TEST_F(AtomicFileTest, AnExistingFileIsReplacedOnlyWhenAsked) {
  write_file(scratch_ / "name", "earlier");
  // The two modes refuse at different points: kKeep when the rename itself finds the name taken,
  // kKeepByReservation earlier, when it tries to claim the name.
  const struct {
    Existing existing;
    Step failed_step;
  } keeps[] = {{Existing::kKeep, Step::kRename}, {Existing::kKeepByReservation, Step::kReserve}};
  for (const auto& keep : keeps) {
    SCOPED_TRACE(static_cast<int>(keep.existing));
    AtomicFile file = written("refused");
    const auto refused = file.commit("name", keep.existing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, keep.failed_step);
    EXPECT_TRUE(refused.error().error.exists());
    EXPECT_EQ(read_file(scratch_ / "name"), "earlier");
    // The temporary file stays for another attempt until it is given up.
    EXPECT_EQ(names_in(scratch_.path()), (std::set<std::string>{".tmp", "name"}));
    // Without this the next round could not create ".tmp" exclusively.
    file.discard();
    EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{"name"});
  }

  AtomicFile file = written("later");
  ASSERT_TRUE(file.commit("name", Existing::kReplace));
  EXPECT_EQ(read_file(scratch_ / "name"), "later");
  EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{"name"});
}

TEST_F(AtomicFileTest, TheStepsCanBeTakenOneByOne) {
  AtomicFile file = written("contents");
  ASSERT_TRUE(file.sync());
  ASSERT_TRUE(file.sync());  // once is enough
  // Syncing must not make the final name visible; only publish() does.
  EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{".tmp"});
  ASSERT_TRUE(file.publish("name", Existing::kReplace));
  EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{"name"});
  ASSERT_TRUE(file.sync_folder());
  EXPECT_EQ(read_file(scratch_ / "name"), "contents");
}

TEST_F(AtomicFileTest, AWriteGivenUpLeavesNoTemporaryFile) {
  { AtomicFile dropped = written("dropped"); }
  EXPECT_TRUE(names_in(scratch_.path()).empty());

  // Moving hands the temporary file on; only its last owner removes it.
  AtomicFile first = written("moved");
  AtomicFile second = std::move(first);
  { AtomicFile gone = std::move(first); }
  // `gone` took over from a `first` that no longer owned anything, so its end must not remove the
  // file that `second` holds.
  EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{".tmp"});
  ASSERT_TRUE(second.commit("name", Existing::kReplace));
  EXPECT_EQ(read_file(scratch_ / "name"), "moved");

  // Once renamed the file is no longer the writer's to remove.
  {
    AtomicFile committed = written("kept");
    ASSERT_TRUE(committed.commit("other", Existing::kKeep));
  }
  EXPECT_EQ(names_in(scratch_.path()), (std::set<std::string>{"name", "other"}));
}

TEST_F(AtomicFileTest, AFailedRenameOverAReservationTakesTheReservationAway) {
  AtomicFile file = written("bytes");
  // The temporary file vanishes before it is moved, so the rename fails: the empty reservation
  // must not stay behind as a file of length zero.
  std::filesystem::remove(scratch_ / ".tmp");
  const auto failed = file.commit("name", Existing::kKeepByReservation);
  ASSERT_FALSE(failed);
  // The step shows that the name had been reserved before the failure; otherwise it would be
  // kReserve.
  EXPECT_EQ(failed.error().step, Step::kRename);
  EXPECT_TRUE(failed.error().error.not_found());
  EXPECT_TRUE(names_in(scratch_.path()).empty());
}

TEST_F(AtomicFileTest, CreatesOnlyARegularFileAndNeverThroughALink) {
  write_file(scratch_ / ".tmp", "left by a crash");
  EXPECT_TRUE(AtomicFile::create(folder(), ".tmp", Create::kExclusive).error().exists());
  {
    // kTruncate takes over the leftover file. The new contents are shorter than the old, so bytes
    // that were not cut off would show in the comparison below.
    AtomicFile file = written("new", Create::kTruncate);
    ASSERT_TRUE(file.commit("name", Existing::kReplace));
    EXPECT_EQ(read_file(scratch_ / "name"), "new");
  }

  write_file(scratch_ / "target", "untouched");
  std::filesystem::create_symlink(scratch_ / "target", scratch_ / ".tmp");
  // An exclusive create sees the link as a name already taken, whereas a truncating one gets past
  // that and must refuse because it is a link.
  const auto exclusive = AtomicFile::create(folder(), ".tmp", Create::kExclusive);
  ASSERT_FALSE(exclusive);
  EXPECT_TRUE(exclusive.error().exists());
  const auto truncating = AtomicFile::create(folder(), ".tmp", Create::kTruncate);
  ASSERT_FALSE(truncating);
  EXPECT_TRUE(truncating.error().is_link());
  EXPECT_EQ(read_file(scratch_ / "target"), "untouched");
  // Both refusals leave the link in place. This removes the link, not its target, and frees the
  // name for the pipe.
  std::filesystem::remove(scratch_ / ".tmp");

  // A pipe planted under the temporary name, with a reader so that opening it does not fail on
  // its own: it is no file to write, and the name is cleared.
  ASSERT_EQ(::mkfifo((scratch_ / ".tmp").c_str(), 0600), 0);
  // O_NONBLOCK lets the reader open without waiting for a writer. It has to stay open until
  // create() has returned.
  const posix::Fd reader = *posix::open(scratch_ / ".tmp", O_RDONLY | O_NONBLOCK);
  const auto pipe = AtomicFile::create(folder(), ".tmp", Create::kTruncate);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().cause(), posix::SysError::Cause::kNotRegularFile);
  // Unlike the link, the pipe has been removed by the failed create().
  EXPECT_EQ(names_in(scratch_.path()), (std::set<std::string>{"name", "target"}));
}

}  // namespace
}  // namespace tamblorix::base::atomic_file
