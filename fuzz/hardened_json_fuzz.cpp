// The hardened JSON parser against nlohmann's SAX reader as an independent judge. Whatever the
// parser accepts, the reader accepts too, with no key repeated within one object (compared as
// the reader decodes them) and no deeper nesting than the cap. Whatever the reader accepts
// without a repeated key, within the caps and with no raw NUL, the parser accepts as well: the
// scanner refuses nothing that is valid.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/crypto/jsonguard.hpp"

namespace {

using namespace tamblorix::crypto;
using nlohmann::json;

constexpr jsonguard::JsonLimits kLimits{.max_bytes = 4096, .max_depth = 8};

// Tracks the keys of each open object and the deepest nesting, as the reader sees them.
struct Judge : nlohmann::json_sax<json> {
  std::vector<std::set<std::string>> open;
  std::size_t deepest = 0;
  bool repeated_key = false;

  bool push() {
    open.emplace_back();
    deepest = std::max(deepest, open.size());
    return true;
  }
  bool pop() {
    open.pop_back();
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return push(); }
  bool key(string_t& key) override {
    if (!open.back().insert(key).second) repeated_key = true;
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override { return push(); }
  bool end_array() override { return pop(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = jsonguard::parse_hardened(text, kLimits);
  if (size > kLimits.max_bytes) {
    if (parsed) std::abort();
    return 0;
  }
  Judge judge;
  const bool valid = json::sax_parse(text.begin(), text.end(), &judge);
  if (parsed) {
    if (!valid || judge.repeated_key || judge.deepest > kLimits.max_depth) std::abort();
    if (text.find('\0') != std::string_view::npos) std::abort();
  } else {
    if (parsed.error().kind() != error::ErrorKind::kJsonRejected) std::abort();
    const bool acceptable = valid && !judge.repeated_key && judge.deepest <= kLimits.max_depth &&
                            text.find('\0') == std::string_view::npos;
    if (acceptable) std::abort();
  }
  return 0;
}
