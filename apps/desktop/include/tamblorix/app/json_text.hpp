#pragma once

// The one way a reply or an event payload becomes text: compact (no blanks, no line breaks),
// non-ASCII kept as UTF-8, and bytes that are not UTF-8 replaced by U+FFFD instead of throwing,
// so that writing a reply can never fail whatever a text holds.

#include <nlohmann/json.hpp>
#include <string>

namespace tamblorix::app::json_text {

[[nodiscard]] std::string compact(const nlohmann::ordered_json& value);
[[nodiscard]] std::string compact(const nlohmann::json& value);

}  // namespace tamblorix::app::json_text
