#include "http_secrets.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::http {
namespace {

TEST(Secrets, CredentialsReadBackAsTextAndWipedTextsAreOverwritten) {
  base::SecretBytes a = base::SecretBytes::copy_of(base::as_bytes("hunter2"));
  EXPECT_EQ(text_of(a), "hunter2");
  base::SecretBytes c = std::move(a);
  EXPECT_EQ(text_of(c), "hunter2");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is emptied
  std::string text = "short";
  wipe_text(text);
  EXPECT_TRUE(text.empty());
  // The bytes themselves were overwritten (the terminator sits at [0] after clear()).
  EXPECT_EQ(std::string_view(text.data() + 1, 4), std::string_view("\0\0\0\0", 4));
}

}  // namespace
}  // namespace tamblorix::provider_api::http
