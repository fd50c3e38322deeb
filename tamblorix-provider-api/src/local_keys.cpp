/*
 * Turns keys into folder and file names, and builds and recognises the names of the provider's own
 * files. It works on text alone and touches no file system. The builders and the recognisers share
 * the same prefixes, so changing one also changes which files already on disk are recognised.
 */
#include "local_keys.hpp"

#include <algorithm>
#include <cstddef>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/provider_api/key_rule.hpp"

namespace tamblorix::provider_api::local_folder {
namespace {

namespace ids = contracts::ids;

constexpr std::string_view kTempPrefix = ".tmp-";
constexpr std::string_view kPartPrefix = ".mp-";
constexpr std::string_view kHealthPrefix = ".health-";

std::string fresh_uuid() { return ids::detail::format_hyphenated(ids::detail::random_v4()); }

}  // namespace

// "a/b/c" gives the folders a and b and the name c; a key without "/" gives no folders. The result
// borrows from `key`, which must outlive it.
Result<KeyPath> validate_key_syntax(std::string_view key) {
  TRY(check_key(key));
  KeyPath path;
  for (std::size_t start = 0;;) {
    const std::size_t slash = key.find('/', start);
    if (slash == std::string_view::npos) {
      path.name = key.substr(start);
      return path;
    }
    path.folders.push_back(key.substr(start, slash - start));
    start = slash + 1;
  }
}

// "a/.tmp-x" is internal, ".tmp-x/a" is not.
bool is_internal_name(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  return name.starts_with(kTempPrefix) || name.starts_with(kPartPrefix) ||
         name.starts_with(kHealthPrefix);
}

bool is_temp_name(std::string_view name) { return name.starts_with(kTempPrefix); }

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t point = lead;
    char32_t smallest = 0;
    if (lead > 0xF4) {
      return false;  // would start a value past U+10FFFF
    } else if (lead >= 0xF0) {
      length = 4, point = lead & 0x07u, smallest = 0x10000;
    } else if (lead >= 0xE0) {
      length = 3, point = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xC0) {
      length = 2, point = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0x80) {
      return false;  // a continuation byte without a lead
    }
    // Must come before the loop below, which reads up to `length` bytes without checking the end.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    // `smallest` catches overlong forms: 0xC0 0xAF decodes to 0x2F, a "/", but a two-byte form
    // must reach 0x80.
    if (point < smallest || point > 0x10FFFF || surrogate) return false;
    i += length;
  }
  return true;
}

std::string new_temp_name() { return std::string(kTempPrefix) + fresh_uuid(); }

std::string new_health_probe_name() { return std::string(kHealthPrefix) + fresh_uuid(); }

std::string new_upload_id() { return fresh_uuid(); }

bool is_upload_id(std::string_view id) {
  // Parsing accepts several spellings; only the one this provider writes goes back unchanged.
  auto parsed = ids::detail::parse(id);
  return parsed && ids::detail::format_hyphenated(*parsed) == id;
}

// Aborting an upload deletes the entries that begin with this prefix, so the id must have passed
// is_upload_id; a shortened one could match another upload's parts.
std::string part_prefix(std::string_view upload_id) {
  return std::string(kPartPrefix) + std::string(upload_id) + "-";
}

// The number is not padded, so part 10 sorts before part 2 by name; order parts by number.
std::string part_name(std::string_view upload_id, std::uint32_t part_number) {
  return part_prefix(upload_id) + std::to_string(part_number);
}

}  // namespace tamblorix::provider_api::local_folder
