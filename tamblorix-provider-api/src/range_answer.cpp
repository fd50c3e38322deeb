/*
 * Decides whether the answer to a ranged read carries the requested bytes, in two stages that
 * complement each other. content_range_matches judges the header before the body is read, and
 * exact_length then wraps the body so that its bytes are counted as they stream through. Nothing
 * is buffered, so a wrong length reaches the reader as an error item after earlier chunks have
 * already been delivered.
 */
#include "range_answer.hpp"

#include <memory>
#include <utility>

#include "http_status.hpp"

namespace tamblorix::provider_api::remote {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

ProviderError wrong_length() {
  return ProviderError::internal("range read returned a body of another length than asked for");
}

class ExactLengthSource final : public ByteStreamSource {
 public:
  ExactLengthSource(ByteStream body, std::uint64_t length)
      : body_(std::move(body)), left_(length) {}

  boost::asio::awaitable<StreamItem> next() override {
    StreamItem item = co_await body_.next();
    if (!item) {
      // The source has ended, which is a clean end only if no bytes are still owed.
      if (left_ != 0) co_return StreamItem(std::unexpected(wrong_length()));
      co_return item;
    }
    if (!*item) co_return item;
    const std::uint64_t size = **item ? (**item)->size() : 0;
    // Comparing before subtracting keeps the unsigned left_ from wrapping. A chunk that overshoots
    // is replaced by the error as a whole, so not even its leading bytes are passed on.
    if (size > left_) co_return StreamItem(std::unexpected(wrong_length()));
    left_ -= size;
    co_return item;
  }

 private:
  ByteStream body_;
  std::uint64_t left_;
};

}  // namespace

bool content_range_matches(std::optional<std::string_view> value, std::uint64_t start,
                           std::uint64_t end) {
  // Refusing an empty range here also keeps end - 1 below from wrapping when end is 0.
  if (!value || end <= start) return false;
  std::string_view text = trimmed(*value);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || !equals_ignoring_case(text.substr(0, space), "bytes")) {
    return false;
  }
  text = trimmed(text.substr(space + 1));
  const std::size_t dash = text.find('-');
  const std::size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  const auto first = http::parse_decimal_u64(text.substr(0, dash));
  const auto last = http::parse_decimal_u64(text.substr(dash + 1, slash - dash - 1));
  // The header's last byte is inclusive while `end` is exclusive: start 0 and end 100 need "bytes
  // 0-99/...". A total of 100 then passes, and 99 fails the final comparison.
  if (!first || !last || *first != start || *last != end - 1) return false;
  const std::string_view total = text.substr(slash + 1);
  if (total == "*") return true;
  const auto size = http::parse_decimal_u64(total);
  return size && *last < *size;
}

ByteStream exact_length(ByteStream body, std::uint64_t length) {
  return ByteStream(std::make_unique<ExactLengthSource>(std::move(body), length));
}

}  // namespace tamblorix::provider_api::remote
