/*
 * Converts node entries into a full DTO or a shorter one for listings, and derives a MIME type
 * from a name's extension. Only the full form carries that type, which comes from a fixed table
 * and says nothing about the actual content.
 */
#include <array>
#include <utility>

#include "tamblorix/app/handlers.hpp"

namespace tamblorix::app::handlers {
namespace {

// Extension (lower case) to MIME type. The four-letter office extensions deliberately share the
// types of the three-letter ones, and "md" reads as plain text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kMimeTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"xml", "application/xml"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"doc", "application/msword"},
    {"docx", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.ms-powerpoint"},
}};

// Longer extensions never match, so a fixed buffer holds the lowered text.
constexpr std::size_t kLongestExtension = 4;

}  // namespace

// Only the text after the last dot counts, so "x.tar.gz" gives application/gzip. A name with no
// dot, with its only dot in front, or ending in a dot, such as "readme", ".png" or "a.", gives
// nothing.
std::optional<std::string_view> mime_hint(std::string_view name) {
  const auto component = last_normal_component(name);
  if (!component) return std::nullopt;
  const std::size_t dot = component->rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == component->size()) {
    return std::nullopt;
  }
  const std::string_view extension = component->substr(dot + 1);
  // Has to come before the loop, which would otherwise write past the end of lowered. A longer
  // extension added to the table needs kLongestExtension raised with it, or it will never match.
  if (extension.size() > kLongestExtension) return std::nullopt;
  char lowered[kLongestExtension];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    // Lowers ASCII letters only, whatever the locale; other bytes pass through unchanged.
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lowered, extension.size());
  for (const auto& [ext, type] : kMimeTypes) {
    // The view refers to a string literal in the table, so it outlives both the name and the local
    // buffer.
    if (ext == key) return type;
  }
  return std::nullopt;
}

// Copies out of the entry, which stays intact for the caller, and turns the hint into a string
// that the DTO owns.
dto::NodeDto node_dto(const core::nodes::NodeEntry& entry) {
  const auto hint = mime_hint(entry.name);
  return dto::NodeDto{
      .id = entry.id,
      .parent_id = entry.parent_id,
      .node_type = entry.node_type,
      .name = entry.name,
      .size_bytes = entry.size_bytes,
      .updated_at = entry.updated_at,
      .created_at = entry.created_at,
      .favourite = entry.favourite,
      .pinned_offline = entry.pinned_offline,
      .sync_state = entry.sync_state,
      .current_version_id = entry.current_version_id,
      .mime_hint = hint ? std::optional<std::string>(*hint) : std::nullopt,
  };
}

// Moves the name out, so the caller must not rely on entry.name afterwards. Parent, creation time,
// current version and MIME hint are left out of this form.
dto::ListedNodeDto listed_node_dto(core::nodes::NodeEntry&& entry) {
  return dto::ListedNodeDto{
      .id = entry.id,
      .node_type = entry.node_type,
      .name = std::move(entry.name),
      .size_bytes = entry.size_bytes,
      .updated_at = entry.updated_at,
      .favourite = entry.favourite,
      .pinned_offline = entry.pinned_offline,
      .sync_state = entry.sync_state,
  };
}

}  // namespace tamblorix::app::handlers
