#include "http_secrets.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <memory>

#include "http_curl_multi.hpp"
#include "tamblorix/base/testing/child_process.hpp"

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

TEST(Secrets, NoTlsKeyLogIsWrittenWhateverTheEnvironmentSays) {
  // In a child: the variable is dropped for the whole process, once.
  const auto exit = base::testing::run_in_child([] {
    ::setenv("SSLKEYLOGFILE", "/tmp/tamblorix-keylog-never-written", 1);
    boost::asio::io_context io;
    const auto multi = detail::CurlMulti::make(io.get_executor());
    if (std::getenv("SSLKEYLOGFILE") != nullptr) std::_Exit(1);
  });
  EXPECT_EQ(exit, (base::testing::ChildExit{.code = 0, .signal = 0}));
}

}  // namespace
}  // namespace tamblorix::provider_api::http
