/*
 * Finds the message and suggested action for an error code and its detail in a table embedded as
 * JSON. The table is parsed on first use and kept for the life of the process, and each lookup
 * scans it for the most specific row.
 */
#include "tamblorix/app/messages.hpp"

#include <nlohmann/json.hpp>

namespace tamblorix::app::messages {

// Generated from shared/error_messages.json at build time.
extern const std::string_view kTableJson;

namespace {

// Does not throw on bad JSON. A table that is not an array, or that holds a row that is not an
// object, gives an empty list; a missing or non-string field becomes an empty string.
std::vector<Row> parse_rows() {
  const auto table = nlohmann::json::parse(kTableJson.begin(), kTableJson.end(), nullptr, false);
  std::vector<Row> out;
  if (!table.is_array()) return out;
  for (const auto& row : table) {
    if (!row.is_object()) return {};
    const auto text = [&](const char* key) {
      const auto found = row.find(key);
      return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    out.push_back(Row{text("code"), text("detail"), text("message"), text("action")});
  }
  return out;
}

// True when `detail` is `prefix` itself or begins with it followed by ":".
bool leads(std::string_view prefix, std::string_view detail) {
  return detail.starts_with(prefix) &&
         (detail.size() == prefix.size() || detail[prefix.size()] == ':');
}

}  // namespace

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = parse_rows();
  return kRows;
}

// The longest leading detail wins, and the row without a detail is the fallback. For "a:b:c", a
// row "a:b" beats a row "a". A code with no usable row gives empty words.
Words words_for(std::string_view code, std::string_view detail) {
  const Row* own = nullptr;
  const Row* best = nullptr;
  for (const Row& row : rows()) {
    if (row.code != code) continue;
    if (row.detail.empty()) {
      own = &row;
    } else if (!detail.empty() && leads(row.detail, detail) &&
               (best == nullptr || row.detail.size() > best->detail.size())) {
      best = &row;
    }
  }
  const Row* chosen = best != nullptr ? best : own;
  if (chosen == nullptr) return {};
  Words words{chosen->message, chosen->action};
  // A specific row without an action borrows that of the code's general row.
  if (words.action.empty() && own != nullptr) words.action = own->action;
  return words;
}

}  // namespace tamblorix::app::messages
