// The readers of what a server sends in a response head: head lines as curl hands them over, then
// Retry-After, Content-Length and ETag over the fields they produce. None may crash, and each
// keeps its promise (a value only from visible text, Retry-After in whole seconds).
// Input: head lines separated by newlines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_client.hpp"
#include "http_rules.hpp"
#include "http_status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = tamblorix::provider_api::http;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  http::HttpHeaders headers;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string line(
        rest.substr(0, newline == std::string_view::npos ? rest.size() : newline + 1));
    rest.remove_prefix(line.size());
    if (http::read_head_line(line, headers) == http::HeadLine::kEnd) break;
  }
  for (const http::HttpHeader& field : headers.fields()) {
    if (field.name.find(':') != std::string::npos) std::abort();
    if (!field.value.empty() && (field.value.front() == ' ' || field.value.back() == ' ')) {
      std::abort();
    }
  }
  if (const auto delay = http::parse_retry_after_ms(headers); delay && *delay % 1000 != 0) {
    if (*delay != UINT64_MAX) std::abort();
  }
  (void)http::content_length_value(headers.first("content-length"));
  if (const auto etag = http::visible_header_value(headers.first("etag"))) {
    for (char c : *etag) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) std::abort();
    }
  }
  return 0;
}
