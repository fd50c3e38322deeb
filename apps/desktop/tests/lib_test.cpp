/*
 * Checks what the program settles at start: log level and colour, the place of the data folder,
 * and the creation of that folder before the application state. The log and folder choices take
 * the environment values as arguments, so these tests need not change the real environment. The
 * Setup tests work on real folders and read back their permission bits.
 */
#include "tamblorix/app/lib.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_fixture.hpp"

namespace tamblorix::app::lib {
namespace {

using testing::TempDir;

// Output that goes to a file or a pipe: no colour whatever NO_COLOR holds.
class LogOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(pipe_), 0);
    ASSERT_EQ(::openpty(&terminal_, &follower_, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp failed. Descriptors that were never opened are
    // still -1 and are skipped.
    for (const int fd : {pipe_[0], pipe_[1], terminal_, follower_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int pipe_[2] = {-1, -1};
  int terminal_ = -1;  // the controlling side of a pseudo-terminal
  int follower_ = -1;  // what a program writing to a terminal holds
};

TEST_F(LogOutput, ColourOnlyOnATerminalAndLevelFromTheEnvironment) {
  struct Case {
    const char* no_color;
    const char* level;
    bool terminal;
    LogSettings expected;
  };
  // The level must be a single known word; case and outer blanks do not matter, so " WARN " gives
  // kWarning. "debug,tamblorix=trace" is not such a word and falls back to info as a whole.
  const Case cases[] = {
      {nullptr, nullptr, true, {LogLevel::kInfo, true}},
      {"", "", true, {LogLevel::kInfo, true}},          // empty NO_COLOR keeps colour
      {"0", "debug", true, {LogLevel::kDebug, false}},  // any non-empty text turns it off
      {"1", " WARN ", true, {LogLevel::kWarning, false}},
      {nullptr, "warning", true, {LogLevel::kWarning, true}},
      {nullptr, "error", true, {LogLevel::kError, true}},
      {nullptr, "verbose", true, {LogLevel::kInfo, true}},  // unparsable: info
      {nullptr, "debug,tamblorix=trace", true, {LogLevel::kInfo, true}},
      {nullptr, nullptr, false, {LogLevel::kInfo, false}},  // a file or pipe: never colour
      {"", "debug", false, {LogLevel::kDebug, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_settings(c.no_color, c.level, c.terminal ? follower_ : pipe_[1]), c.expected)
        << (c.no_color ? c.no_color : "(unset)") << " / " << (c.level ? c.level : "(unset)")
        << " / " << (c.terminal ? "terminal" : "pipe");
  }
  EXPECT_FALSE(log_settings(nullptr, nullptr, -1).colour) << "a closed descriptor";
}

TEST(DataFolder, UnderTheXdgDataHomeOrTheHomeFolder) {
  EXPECT_EQ(data_folder("/x/data", "/home/u"),
            std::filesystem::path("/x/data/com.tamblorix.drive"));
  // A relative XDG_DATA_HOME is not a data home.
  EXPECT_EQ(data_folder("rel/data", "/home/u"),
            std::filesystem::path("/home/u/.local/share/com.tamblorix.drive"));
  EXPECT_EQ(data_folder(nullptr, "/home/u"),
            std::filesystem::path("/home/u/.local/share/com.tamblorix.drive"));
  // With neither an absolute data home nor an absolute home folder there is no result, and no
  // fallback to the current folder.
  EXPECT_FALSE(data_folder(nullptr, nullptr));
  EXPECT_FALSE(data_folder("", "relative"));
}

TEST(Setup, CreatesTheDataFolderWithItsParentsBeforeTheState) {
  TempDir dir;
  const auto folder = dir / "home" / ".local" / "share" / "com.tamblorix.drive";
  // Under this mask a folder made with default permissions would get 0777 & ~022 = 0755, so
  // finding 0700 below shows that setup restricts it. The mask belongs to the whole process and is
  // put back before the first ASSERT can leave the test.
  const mode_t previous = ::umask(022);
  auto app = setup(folder, events::EventSink::silent());
  ::umask(previous);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ((*app)->paths(), folder);
  EXPECT_EQ((*app)->kdf(), kDefaultKdfParams);
  EXPECT_TRUE((*app)->credentials().is_keychain());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Setup, UsesAnExistingFolderUnchangedAndReportsOneItCannotMake) {
  TempDir dir;
  const auto folder = dir / "data";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // mkdir's mode is narrowed by the umask, so chmod makes sure the folder really starts at 0755.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(setup(folder, events::EventSink::silent()));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  base::testing::write_file(dir / "file", "x");
  // The parent is a regular file, so no folder can be made beneath it.
  const auto failed = setup(dir / "file" / "data", events::EventSink::silent());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("cannot create the data folder"), std::string::npos);
}

}  // namespace
}  // namespace tamblorix::app::lib
