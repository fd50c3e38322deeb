#pragma once

// The one way a reply or an event payload becomes text: compact (no blanks, no line breaks),
// non-ASCII kept as UTF-8, and bytes that are not UTF-8 replaced by U+FFFD instead of throwing,
// so that writing a reply can never fail whatever a text holds.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tamblorix::app::json_text {

[[nodiscard]] std::string compact(const nlohmann::ordered_json& value);
[[nodiscard]] std::string compact(const nlohmann::json& value);

// A reply written out as text already, for a reply too large to build as a tree of values
// first (the listing of a big folder, ten thousand objects): the text rides in the tree as a
// binary value of a subtype of its own, and compact() gives it back exactly. REQUIRES: `text` is
// what compact() would write for the value it stands for.
[[nodiscard]] nlohmann::ordered_json prewritten(std::string text);

// Appends `text` as a JSON string (quotes included), exactly as compact() writes one.
void append_string(std::string& out, std::string_view text);

}  // namespace tamblorix::app::json_text
