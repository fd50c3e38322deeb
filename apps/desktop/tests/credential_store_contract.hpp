/*
 * Typed tests that put a store from Traits::make() through writing, reading, replacing and
 * deleting. Test bodies work on the fixture's store_ with fresh account ids, and check values
 * either on the raw result or through value_of. The suite is only a template here: it runs once a
 * source file instantiates it with a traits type.
 */
#pragma once

// What every credential store does, whatever keeps the values. Each mode's test file adds a
// traits type with `static credentials::CredentialStore make()` and one instantiation line.

#include <gtest/gtest.h>

#include <string>

#include "tamblorix/app/credentials.hpp"
#include "tamblorix/contracts/ids.hpp"

namespace tamblorix::app::testing {

template <class Traits>
class CredentialStoreContract : public ::testing::Test {
 protected:
  // A fresh account per test: keychain items outlive a test within one Secret Service.
  static std::string account() { return contracts::ids::ProviderId::generate().to_string(); }

  // ASSERT macros need a void function, so a failed read is recorded with EXPECT and yields an
  // empty string; the caller's comparison then still runs.
  static std::string value_of(const credentials::CredentialStore& store, const std::string& acct) {
    auto value = store.get(acct);
    EXPECT_TRUE(value) << acct;
    return value ? std::string(credentials::text_of(*value)) : std::string();
  }

  // GoogleTest builds a new fixture object per test, so make() runs once for each test.
  credentials::CredentialStore store_ = Traits::make();
};

TYPED_TEST_SUITE_P(CredentialStoreContract);

TYPED_TEST_P(CredentialStoreContract, AnAccountNeverWrittenReadsAsRejectedCredentials) {
  const auto value = this->store_.get(this->account());
  // Must stop here on success, because error() may be called only on a failed result.
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind(), contracts::error::ErrorKind::kProviderAuthenticationFailed);
  EXPECT_EQ(value.error().detail(), "");
}

TYPED_TEST_P(CredentialStoreContract, WritingTwiceKeepsTheSecondValue) {
  const auto acct = this->account();
  ASSERT_TRUE(this->store_.set(acct, R"({"type":"webdav","password":"first"})"));
  ASSERT_TRUE(this->store_.set(acct, R"({"type":"webdav","password":"second"})"));
  EXPECT_EQ(this->value_of(this->store_, acct), R"({"type":"webdav","password":"second"})");
}

TYPED_TEST_P(CredentialStoreContract, DeletingIsIdempotent) {
  const auto acct = this->account();
  EXPECT_TRUE(this->store_.remove(acct)) << "nothing to delete";
  ASSERT_TRUE(this->store_.set(acct, "{}"));
  EXPECT_TRUE(this->store_.remove(acct));
  EXPECT_TRUE(this->store_.remove(acct));
  EXPECT_FALSE(this->store_.get(acct));
}

TYPED_TEST_P(CredentialStoreContract, NonAsciiTextComesBackUnchanged) {
  const auto acct = this->account();
  const std::string value = "{\"name\":\"caf\xC3\xA9 \xF0\x9F\x94\x91\",\"secret\":\"\\u00e9\"}";
  ASSERT_TRUE(this->store_.set(acct, value));
  EXPECT_EQ(this->value_of(this->store_, acct), value);
}

TYPED_TEST_P(CredentialStoreContract, AccountsAndCopiesShareOneStore) {
  const auto a = this->account();
  const auto b = this->account();
  // The copy is const and still writes: both objects are handles to the same values, so a change
  // through one is seen through the other.
  const credentials::CredentialStore copy = this->store_;
  ASSERT_TRUE(this->store_.set(a, "value a"));
  ASSERT_TRUE(copy.set(b, "value b"));
  EXPECT_EQ(this->value_of(copy, a), "value a");
  EXPECT_EQ(this->value_of(this->store_, b), "value b");
  ASSERT_TRUE(copy.remove(a));
  EXPECT_FALSE(this->store_.get(a));
  EXPECT_EQ(this->value_of(this->store_, b), "value b");
}

// GoogleTest wants each TYPED_TEST_P of the suite named here; a new test must be added to this
// list as well.
REGISTER_TYPED_TEST_SUITE_P(CredentialStoreContract,
                            AnAccountNeverWrittenReadsAsRejectedCredentials,
                            WritingTwiceKeepsTheSecondValue, DeletingIsIdempotent,
                            NonAsciiTextComesBackUnchanged, AccountsAndCopiesShareOneStore);

}  // namespace tamblorix::app::testing
