#include "tamblorix/app/credentials.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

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

// Without a Secret Service there is no fallback: nothing is written anywhere, reads look like
// rejected credentials, and the logs name the failure but never the value.
TEST(KeychainStore, WithoutASecretServiceWritesFailAndNothingSecretIsLogged) {
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = previous ? previous : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamblorix-test-bus", 1);
  core::testing::LogCapture log;
  const std::string secret_value = R"({"password":"correct-horse-battery-staple"})";
  const auto store = CredentialStore::keychain();
  ASSERT_TRUE(store.is_keychain());

  const auto written = store.set("acct", secret_value);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(written.error().detail(), "keyring:write");

  const auto read = store.get("acct");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::kProviderAuthenticationFailed);

  const auto removed = store.remove("acct");
  ASSERT_FALSE(removed);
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
  EXPECT_EQ(starts("warning keychain write failed error="), 1);
  EXPECT_EQ(starts("warning keychain read failed error="), 1);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("correct-horse"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tamblorix::app::credentials

namespace tamblorix::app::testing {
struct InMemoryTraits {
  static credentials::CredentialStore make() { return credentials::CredentialStore::in_memory(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, CredentialStoreContract, InMemoryTraits);
}  // namespace tamblorix::app::testing
