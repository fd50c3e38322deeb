// Hrefs of a hostile WebDAV server turned into keys, and the listing step over them: every key
// handed out obeys the key rule, is UTF-8 without control characters, lies below the root, and
// its own URL maps back to it; a listing step yields direct children only, each once.
// Input: the first byte picks a base URL, the rest is hrefs separated by newlines.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http_rules.hpp"
#include "webdav_address.hpp"
#include "webdav_listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamblorix::provider_api;
  if (size == 0) return 0;
  static constexpr std::string_view kBases[] = {
      "https://dav.example.com/dav/", "http://127.0.0.1:8080/remote.php/dav/files/u/",
      "https://dav.example.com/", "https://dav.example.com/dav/?token=1"};
  const std::string_view base = kBases[data[0] % 4];
  auto address = webdav::DavAddress::create(base, "vault");
  if (!address) std::abort();

  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<webdav::DavEntry> entries;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view href = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    entries.push_back({std::string(href), 1, false});
    const auto key = address->href_to_key(href);
    if (!key) continue;
    if (!webdav::validate_key(*key) || !http::is_listable_name(*key)) std::abort();
    const auto url = address->object_url(*key);
    if (!url) std::abort();
    // "." segments vanish from URLs, so only a key without them must come back unchanged.
    const bool has_dot = *key == "." || key->starts_with("./") || key->ends_with("/.") ||
                         key->find("/./") != std::string::npos;
    if (!has_dot && address->href_to_key(*url) != key) std::abort();
  }
  for (std::string_view collection : {"", "a", "a/b"}) {
    const auto children = webdav::children_of(*address, collection, entries);
    std::set<std::string> seen;
    const std::string prefix = collection.empty() ? "" : std::string(collection) + "/";
    for (const webdav::DavChild& child : children) {
      if (!seen.insert(child.key).second) std::abort();
      if (!child.key.starts_with(prefix)) std::abort();
      if (child.key.find('/', prefix.size()) != std::string::npos) std::abort();
    }
  }
  return 0;
}
