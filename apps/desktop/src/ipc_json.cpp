#include "tamblorix/app/ipc_json.hpp"

namespace tamblorix::app::ipc {
namespace {

// Whether objects and arrays nest at most `limit` deep, looked at before anything is built so
// that no deep value ever exists. Brackets inside strings do not count; the grammar is the
// parser's to check.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<Json> parse_message(std::span<char> text) {
  const std::string_view view(text.data(), text.size());
  std::optional<Json> out;
  if (view.size() <= kMaxMessageBytes && nesting_within(view, kMaxDepth)) {
    Json parsed = Json::parse(view, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) out = std::move(parsed);
  }
  base::wipe(text.data(), text.size());
  return out;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const Text&>();
  return std::string(text.data(), text.size());
}

}  // namespace tamblorix::app::ipc
