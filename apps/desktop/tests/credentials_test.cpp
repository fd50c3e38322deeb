#include "tamblorix/app/credentials.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

#include "credential_store_contract.hpp"
#include "test_support.hpp"

namespace tamblorix::app::credentials {
namespace {

using contracts::error::ErrorKind;

TEST(InMemoryStore, IsNotTheKeychainAndSeparateStoresAreSeparate) {
  const auto a = CredentialStore::in_memory();
  const auto b = CredentialStore::in_memory();
  EXPECT_FALSE(a.is_keychain());
  ASSERT_TRUE(a.set("acct", "x"));
  EXPECT_FALSE(b.get("acct"));
}

// Without a Secret Service there is no fallback: nothing is written anywhere, every operation
// fails as an unavailable keyring (never as wrong credentials, which would send the user to fix
// a password that is fine), and the logs name the failure but never the value.
TEST(KeychainStore, WithoutASecretServiceEveryOperationFailsAsUnavailable) {
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = previous ? previous : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamblorix-test-bus", 1);
  core::testing::LogCapture log;
  const std::string secret_value = R"({"password":"correct-horse-battery-staple"})";
  const auto store = CredentialStore::keychain();
  ASSERT_TRUE(store.is_keychain());

  const auto written = store.set("acct", secret_value);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::kKeyringUnavailable);
  EXPECT_EQ(written.error().detail(), "keyring:write");

  const auto read = store.get("acct");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::kKeyringUnavailable);
  EXPECT_EQ(read.error().detail(), "keyring:read");

  const auto removed = store.remove("acct");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), ErrorKind::kKeyringUnavailable);
  EXPECT_EQ(removed.error().detail(), "keyring:open");

  if (previous) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  const auto lines = log.lines();
  const auto starts = [&](std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(starts("warning keychain unavailable error="), 3);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("correct-horse"), std::string::npos) << line;
  }
}

// A session bus on which no keyring daemon runs (nor can be started) is the common case of a
// desktop without one: the store says the keyring is unavailable, as without any bus.
TEST(KeychainStore, ASessionBusWithoutAKeyringDaemonIsUnavailable) {
  const base::testing::TempDir dir{"tamblorix-bus"};
  const auto config = dir.path() / "bus.conf";
  const auto socket = dir.path() / "bus";
  // No service folders: nothing can be started on demand, gnome-keyring included.
  base::testing::write_file(
      config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" +
                  socket.string() +
                  "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
  auto daemon = base::testing::ChildProcess::spawn(
      {.argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork"}});
  ASSERT_TRUE(daemon) << daemon.error();
  ASSERT_TRUE(daemon->wait_until([&] { return std::filesystem::exists(socket); },
                                 std::chrono::seconds(20)));

  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = previous ? previous : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
  const auto store = CredentialStore::keychain();
  const auto written = store.set("acct", "{}");
  const auto got = store.get("acct");
  if (previous) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::kKeyringUnavailable) << written.error().code();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::kKeyringUnavailable) << got.error().code();
}

}  // namespace
}  // namespace tamblorix::app::credentials

namespace tamblorix::app::testing {
struct InMemoryTraits {
  static credentials::CredentialStore make() { return credentials::CredentialStore::in_memory(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, CredentialStoreContract, InMemoryTraits);
}  // namespace tamblorix::app::testing
