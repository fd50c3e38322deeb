/*
 * Answers a path from a sorted table of Brotli-compressed assets. The path is looked up, the body
 * is unpacked in memory, and the media type comes from the path's extension. Failures come back as
 * plain text responses with status 404 or 500. No result is kept, so each request decompresses its
 * asset again.
 */
#include "tamblorix/app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace tamblorix::app::assets {
namespace {

bool decode(const EmbeddedAsset& asset, std::string& out) {
  out.resize(asset.size);
  // In and out value: the decoder reads it as the room in the buffer and overwrites it with the
  // number of bytes produced.
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  return result == BROTLI_DECODER_RESULT_SUCCESS && size == asset.size;
}

Response plain(int status, std::string body) {
  return Response{status, "text/plain", {}, std::move(body)};
}

}  // namespace

std::string_view media_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so the generic type is answered.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto extension = path.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (extension == suffix) return type;
    }
  }
  return "application/octet-stream";
}

Response serve(std::string_view path) {
  const auto table = embedded_assets();
  const auto found = std::ranges::lower_bound(table, path, {}, &EmbeddedAsset::path);
  // The binary search gives the first path not less than the wanted one, which may be a different
  // asset.
  if (found == table.end() || found->path != path) return plain(404, "not found");
  Response response{200, std::string(media_type(path)), {}, {}};
  if (!decode(*found, response.body)) return plain(500, "damaged asset");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (response.media_type == "text/html") {
    response.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
  }
  return response;
}

}  // namespace tamblorix::app::assets
