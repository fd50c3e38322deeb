#pragma once

// The web interface embedded in the program: every file of the web build, Brotli-compressed at
// build time into a generated table, and how the window's URI scheme serves them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamblorix::app::assets {

// The scheme and host under which the window loads the page: tamblorix://app/index.html.
inline constexpr std::string_view kScheme = "tamblorix";
inline constexpr std::string_view kOrigin = "tamblorix://app";
inline constexpr std::string_view kStartPath = "/index.html";

// Sent with the page; index.html repeats it (without frame-ancestors, which a meta element
// cannot carry). The page reaches no network at all: its bridge to the core is the window's
// script message handler, which no fetch goes through.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob:; "
    "connect-src ipc:";

struct EmbeddedAsset {
  std::string_view path;                  // absolute, "/index.html"
  std::span<const unsigned char> brotli;  // the file compressed
  std::size_t size;                       // the file's own size
};

// The generated table, sorted by path.
[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets();

struct Response {
  int status = 200;
  std::string media_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The media type served for a path, by its extension: the bare type, without parameters, as
// WebKit compares it whole (a stylesheet served as "text/css; charset=utf-8" is not parsed). The
// page declares UTF-8 itself; module scripts are always UTF-8 and stylesheets follow the page.
[[nodiscard]] std::string_view media_type(std::string_view path);

// The answer to a request for `path` (the request URI's path, without query): the decompressed
// file with its media type, the page with the policy header; 404 for a path that is not in the
// table, 500 for an entry that does not decompress to its recorded size.
[[nodiscard]] Response serve(std::string_view path);

}  // namespace tamblorix::app::assets
