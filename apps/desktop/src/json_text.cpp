/*
 * Writes JSON values as compact text and lets text that is already JSON travel inside a JSON
 * value. prewritten() wraps such text as binary with a marker subtype, and compact() recognises
 * the marker and returns the bytes unchanged. append_string() writes a single quoted string
 * straight into a buffer.
 */
#include "tamblorix/app/json_text.hpp"

#include <cstdint>

#include "tamblorix/contracts/utf8.hpp"

namespace tamblorix::app::json_text {
namespace {

// Marks a binary value as prewritten reply text; no reply holds binary values otherwise.
constexpr std::uint64_t kPrewritten = 0x7478;

template <class Json>
std::string dump(const Json& value) {
  // The indent of -1 keeps the output on one line, and the replace handler substitutes U+FFFD for
  // invalid UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string compact(const nlohmann::ordered_json& value) {
  // Only the outermost value is looked at; a prewritten value nested in an object or array would
  // be dumped as ordinary binary.
  if (value.is_binary() && value.get_binary().has_subtype() &&
      value.get_binary().subtype() == kPrewritten) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return dump(value);
}

std::string compact(const nlohmann::json& value) { return dump(value); }

nlohmann::ordered_json prewritten(std::string text) {
  return nlohmann::ordered_json::binary(
      nlohmann::ordered_json::binary_t::container_type(text.begin(), text.end()), kPrewritten);
}

void append_string(std::string& out, std::string_view text) {
  // Text that is not UTF-8 takes the writer's own replacement rules.
  if (!contracts::utf8::valid(text)) {
    out += dump(nlohmann::ordered_json(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace tamblorix::app::json_text
