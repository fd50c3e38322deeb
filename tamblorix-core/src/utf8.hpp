#pragma once

#include <string_view>

namespace tamblorix::core::utf8 {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF. File names and catalogue texts pass this before they are used as text.
[[nodiscard]] bool valid(std::string_view text);

}  // namespace tamblorix::core::utf8
