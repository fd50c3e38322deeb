/*
 * Accepts an object key only when every slash-separated segment is non-empty and starts with no
 * dot, then applies the listable-name rule to the whole key.
 */
#include "tamblorix/provider_api/key_rule.hpp"

#include "http_rules.hpp"

namespace tamblorix::provider_api {

bool is_valid_key(std::string_view key) {
  if (key.empty() || key.find('\\') != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view segment = key.substr(start, slash - start);
    if (segment.empty() || segment.front() == '.') return false;
    if (slash == std::string_view::npos) break;
    // For "a/" this sets start to 2, the key's length, so the next segment is empty and refused.
    start = slash + 1;
  }
  return http::is_listable_name(key);
}

Result<void> check_key(std::string_view key) {
  if (!is_valid_key(key)) return std::unexpected(ProviderError::permission_denied());
  return {};
}

}  // namespace tamblorix::provider_api
