// The keychain mode against a real Secret Service. Run through with_secret_service.sh, which
// starts a private session bus with gnome-keyring in it; never against the user's own keyring.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <string>

#include "credential_store_contract.hpp"
#include "open_drive_fixture.hpp"
#include "tamblorix/app/app_id.hpp"
#include "tamblorix/app/credentials.hpp"
#include "test_support.hpp"

namespace tamblorix::app::credentials {
namespace {

using contracts::error::ErrorKind;

// True inside the private session that the wrapper script makes; elsewhere the test fails
// without touching any keyring.
bool private_secret_service() {
  const char* marker = std::getenv("TAMBLORIX_TEST_SECRET_SERVICE");
  if (marker != nullptr && std::string_view(marker) == "1") return true;
  ADD_FAILURE() << "keychain tests run only inside tests/with_secret_service.sh";
  return false;
}

// Runs a shell command and returns what it printed on standard output.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 256> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

std::string item_query(const std::string& account) {
  return "service " + std::string(kAppIdentifier) + " account " + account;
}

class KeychainItems : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(private_secret_service()); }
  CredentialStore store_ = CredentialStore::keychain();
  std::string account_ = contracts::ids::ProviderId::generate().to_string();
};

// One item per account, found by the application identifier and the account by any program.
TEST_F(KeychainItems, OneItemUnderTheApplicationIdentifierAndTheAccount) {
  ASSERT_TRUE(store_.set(account_, "first"));
  ASSERT_TRUE(store_.set(account_, R"({"url":"https://dav.example"})"));
  EXPECT_EQ(output_of("secret-tool lookup " + item_query(account_)),
            R"({"url":"https://dav.example"})");
  const std::string listing =
      output_of("secret-tool search --all " + item_query(account_) + " 2>&1");
  std::size_t items = 0;
  for (std::size_t at = listing.find("\n["); at != std::string::npos;
       at = listing.find("\n[", at + 1)) {
    ++items;
  }
  if (listing.starts_with("[")) ++items;
  EXPECT_EQ(items, 1u) << listing;

  ASSERT_TRUE(store_.remove(account_));
  EXPECT_EQ(output_of("secret-tool lookup " + item_query(account_)), "");
}

// Short account texts live inside the string object itself; the item must still be found.
TEST_F(KeychainItems, ShortAccountTextsAreTheirOwnItems) {
  ASSERT_TRUE(store_.set("a", "value of a"));
  ASSERT_TRUE(store_.set("b", "value of b"));
  const auto a = store_.get("a");
  const auto b = store_.get("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(text_of(*a), "value of a");
  EXPECT_EQ(text_of(*b), "value of b");
  EXPECT_EQ(output_of("secret-tool lookup " + item_query("a")), "value of a");
}

TEST_F(KeychainItems, AnItemThatIsNotUtf8ReadsAsRejectedCredentials) {
  output_of("printf '\\377\\376' | secret-tool store --label=foreign " + item_query(account_));
  core::testing::LogCapture log;
  const auto value = store_.get(account_);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind(), ErrorKind::kProviderAuthenticationFailed);
  EXPECT_EQ(log.lines().front(),
            "warning keychain read failed error=the stored value is not UTF-8");
}

TEST_F(KeychainItems, NothingSecretReachesTheLog) {
  const std::string secret_value = R"({"secretKey":"wJalrXUtnFEMI-K7MDENG"})";
  core::testing::LogCapture log;
  ASSERT_TRUE(store_.set(account_, secret_value));
  const auto value = store_.get(account_);
  ASSERT_TRUE(value);
  EXPECT_EQ(text_of(*value), secret_value);
  ASSERT_TRUE(store_.remove(account_));
  EXPECT_FALSE(store_.get(account_));  // logs a read failure
  const auto lines = log.lines();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("wJalrXUtnFEMI"), std::string::npos) << line;
  }
}

// A provider row that cannot be written takes its freshly written keychain item with it: the
// keychain holds no item of the application afterwards.
TEST(KeychainProviders, AFailedProviderRowLeavesNoItem) {
  ASSERT_TRUE(private_secret_service());
  const std::string all_items = "secret-tool search --all service " + std::string(kAppIdentifier);
  ASSERT_EQ(output_of(all_items + " 2>/dev/null"), "");
  testing::TempDir data;
  testing::CommandHarness harness(data.path(), commands::table(), CredentialStore::keychain());
  ASSERT_TRUE(harness.call("drive_create", {{"passphrase", testing::kDrivePassphrase}}).ok());
  harness.with_slot([](state::SessionSlot& slot) {
    ASSERT_TRUE(slot->catalogue.execute_batch(
        "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF default_provider_id ON drives "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  });
  const auto add = [&] {
    return harness.call("providers_add", {{"providerType", "local_folder"},
                                          {"displayName", "A"},
                                          {"config", {{"root", data.path().string()}}}});
  };
  EXPECT_EQ(add().error(), "internal provider:set_default");
  EXPECT_EQ(output_of(all_items + " 2>/dev/null"), "");
  EXPECT_EQ(harness.call("providers_list").body, nlohmann::json::array());

  // The same add with the catalogue willing writes one item, found under the new id.
  harness.with_slot([](state::SessionSlot& slot) {
    ASSERT_TRUE(slot->catalogue.execute_batch("DROP TRIGGER refuse;"));
  });
  const auto added = add();
  ASSERT_TRUE(added.ok()) << added.body;
  EXPECT_NE(output_of("secret-tool lookup " + item_query(added.body["id"].get<std::string>())), "");
}

}  // namespace
}  // namespace tamblorix::app::credentials

namespace tamblorix::app::testing {
struct KeychainTraits {
  // Outside the private session the contract runs on memory, never on a real keyring.
  static credentials::CredentialStore make() {
    return credentials::private_secret_service() ? credentials::CredentialStore::keychain()
                                                 : credentials::CredentialStore::in_memory();
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Keychain, CredentialStoreContract, KeychainTraits);
}  // namespace tamblorix::app::testing
