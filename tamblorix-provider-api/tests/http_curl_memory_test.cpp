#include "http_curl_memory.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "stream_helpers.hpp"
#include "tamblorix/provider_api/http_library.hpp"
#include "tamblorix/provider_api/webdav_provider.hpp"
#include "test_http_server.hpp"
#include "webdav_status.hpp"

namespace tamblorix::provider_api::http::detail {
namespace {

std::string text_at(const void* block, std::size_t size) {
  return {static_cast<const char*>(block), size};
}

TEST(HttpCurlMemory, AllocationFunctionsBehaveAsTheCLibrarysDo) {
  auto* grown = static_cast<char*>(wiping_malloc(6));
  std::memcpy(grown, "hello", 6);
  grown = static_cast<char*>(wiping_realloc(grown, 1 << 16));
  EXPECT_EQ(text_at(grown, 6), std::string("hello", 6));
  grown = static_cast<char*>(wiping_realloc(grown, 3));
  EXPECT_EQ(text_at(grown, 3), "hel");
  wiping_free(grown);

  char* copy = wiping_strdup("credential");
  EXPECT_STREQ(copy, "credential");
  wiping_free(copy);

  auto* zeros = static_cast<unsigned char*>(wiping_calloc(4, 8));
  EXPECT_EQ(std::count(zeros, zeros + 32, 0), 32);
  wiping_free(zeros);

  void* fresh = wiping_realloc(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  wiping_free(fresh);
  wiping_free(nullptr);
}

// What the watcher saw: blocks released with the credential still in them. Every release goes
// through the wipe right after the watcher.
std::atomic<int> credential_blocks{0};
std::string watched_credential;  // set before watching starts

void count_credential(const void* block, std::size_t size) {
  if (memmem(block, size, watched_credential.data(), watched_credential.size()) != nullptr) {
    ++credential_blocks;
  }
}

// libcurl copies the Authorization header into blocks of its own (its request buffer among
// them); those copies reach the wiping release, not the C library's free.
TEST(HttpCurlMemory, LibcurlCopiesOfACredentialAreReleasedThroughTheWipe) {
  init_http_library();
  watched_credential = webdav::basic_authorization("user", "a-password-nobody-else-sends");
  test::TestHttpServer server([](const test::ReceivedRequest&) { return test::reply(200, "ok"); });
  credential_blocks = 0;
  watch_releases(count_credential);
  {
    base::runtime::Runtime runtime{1, 1};
    webdav::WebdavConfig config{
        .base_url = boost::urls::url(server.url("/dav/")),
        .username = "user",
        .password = base::SecretBytes::copy_of(base::as_bytes("a-password-nobody-else-sends")),
        .root_path = "/",
        .allow_localhost_http_dev = true};
    const ProviderHandle provider = webdav::make_provider(std::move(config), runtime.executor());
    auto stream = test::run(provider->get_object("k"));
    ASSERT_TRUE(stream.has_value()) << stream.error();
    auto read = test::run(bytes_from_stream(std::move(*stream), 1024));
    ASSERT_TRUE(read.has_value()) << read.error();
  }
  watch_releases(nullptr);
  EXPECT_EQ(server.requests().at(0).header("authorization"), watched_credential);
  EXPECT_GE(credential_blocks.load(), 1);
}

}  // namespace
}  // namespace tamblorix::provider_api::http::detail
