#pragma once

// Well-formedness of UTF-8 text, shared by every component that takes text from outside.

#include <string_view>

namespace tamblorix::contracts::utf8 {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF. NUL is a character like any other.
[[nodiscard]] bool valid(std::string_view text);

}  // namespace tamblorix::contracts::utf8
