#pragma once

// The application context: the fixed configuration the window program is built from. Data only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "tamblorix/app/app_id.hpp"

namespace tamblorix::app::context {

inline constexpr std::string_view kProductName = "Tamblorix Drive";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kPackageName = "tamblorix-desktop";

// The one window. Sizes in logical pixels.
struct WindowConfig {
  std::string_view label;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
};
inline constexpr WindowConfig kMainWindow{"main", kProductName, 1200, 800, 900, 600};

// The window icon, 32 x 32 RGBA: a dark tile with a lighter inner square, edges transparent.
inline constexpr int kIconSize = 32;
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> window_icon_rgba() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const int edge = std::min(std::min(x, y), std::min(kIconSize - 1 - x, kIconSize - 1 - y));
      const std::array<std::uint8_t, 4> colour =
          edge < 2   ? std::array<std::uint8_t, 4>{0, 0, 0, 0}
          : edge < 9 ? std::array<std::uint8_t, 4>{0x1f, 0x29, 0x37, 0xff}
                     : std::array<std::uint8_t, 4>{0x38, 0xbd, 0xf8, 0xff};
      for (int c = 0; c < 4; ++c)
        pixels[static_cast<std::size_t>((y * kIconSize + x) * 4 + c)] =
            colour[static_cast<std::size_t>(c)];
    }
  }
  return pixels;
}

// Development builds only: the Vite server the page may be loaded from instead of the table.
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:1420";

}  // namespace tamblorix::app::context
