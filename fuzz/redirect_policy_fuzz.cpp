// Redirect and loopback decisions over hostile URL texts, checked against curl's own URL parser
// (the one that makes the connection): a followed redirect always reaches the origin the
// operation started at, and a host judged loopback is one curl connects to on this machine.
// Input: the first URL, a NUL, then the redirect target.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_rules.hpp"

namespace {

struct Parts {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<std::string> part(CURLU* url, CURLUPart what, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, what, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::optional<Parts> curl_parts(std::string_view url) {
  CURLU* parsed = curl_url();
  const std::string text(url);
  std::optional<Parts> out;
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto scheme = part(parsed, CURLUPART_SCHEME, 0);
    auto host = part(parsed, CURLUPART_HOST, 0);
    auto port = part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme && host) out = Parts{*scheme, *host, port.value_or("")};
  }
  curl_url_cleanup(parsed);
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = tamblorix::provider_api::http;
  namespace urls = boost::urls;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  auto first = urls::parse_uri(input.substr(0, nul));
  auto target = urls::parse_uri(input.substr(nul + 1));
  if (!first || !target) return 0;

  const std::vector<urls::url> visited{urls::url(*first)};
  if (http::same_origin_redirect_policy(*target, visited)) {
    const auto a = curl_parts(first->buffer());
    const auto b = curl_parts(target->buffer());
    if (!a || !b) std::abort();  // followed although curl cannot tell where it goes
    if (lower(a->scheme) != lower(b->scheme) || lower(a->host) != lower(b->host) ||
        a->port != b->port) {
      std::abort();
    }
  }
  if (http::is_loopback_host(*target)) {
    const auto parts = curl_parts(target->buffer());
    if (!parts) std::abort();
    const std::string host = lower(parts->host);
    unsigned char address[16];
    const bool v4 = ::inet_pton(AF_INET, host.c_str(), address) == 1 && address[0] == 127;
    bool v6 = false;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      const std::string inner = host.substr(1, host.size() - 2);
      static constexpr unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      v6 = ::inet_pton(AF_INET6, inner.c_str(), address) == 1 &&
           std::equal(address, address + 16, kOne);
    }
    if (host != "localhost" && !v4 && !v6) std::abort();
  }
  return 0;
}
