/*
 * Builds slash-separated storage key strings by plain concatenation; ids go in exactly as given,
 * and no call touches storage.
 */
#include "tamblorix/core/keys.hpp"

#include <array>
#include <charconv>

namespace tamblorix::core::keys {
namespace {

std::string join(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

}  // namespace

std::string journal_entry(std::string_view device_id, std::uint64_t sequence) {
  std::array<char, 20> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), sequence).ptr;
  const std::string_view number(digits.data(), static_cast<std::size_t>(end - digits.data()));
  std::string out = journal_prefix(device_id);
  // Padding to 12 digits makes text order match numeric order up to 999999999999: sequence 42
  // becomes "000000000042". Longer numbers are written in full, and 20 digits hold any 64-bit
  // value.
  if (number.size() < 12) out.append(12 - number.size(), '0');
  out.append(number);
  return out;
}

std::string journal_prefix(std::string_view device_id) {
  return join(join("journal/", device_id), "/");
}

std::string journal_head(std::string_view device_id) { return join("heads/", device_id); }

std::string pairing(std::string_view device_id) { return join("pairing/", device_id); }

std::string share_envelope(std::string_view share_id) { return join("shares/", share_id); }

std::string object(std::string_view storage_identifier) {
  // "abcdef" gives "objects/ab/abcdef"; an identifier shorter than two characters serves whole as
  // its own folder part.
  return join(join(join("objects/", storage_identifier.substr(0, 2)), "/"), storage_identifier);
}

}  // namespace tamblorix::core::keys
