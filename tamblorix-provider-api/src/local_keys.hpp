#pragma once

// The names of the local-folder provider: which keys it accepts and how they map to folders and
// a file name, the names it keeps to itself beside the objects (temporary files, multipart parts,
// health probes), and the form of the upload ids it issues.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::provider_api::local_folder {

// A key cut at its "/" separators: the folders the object lies in (outermost first) and its own
// last segment. The views point into the key.
struct KeyPath {
  std::vector<std::string_view> folders;
  std::string_view name;
};

// The key rule every provider applies (key_rule.hpp); a violation is PermissionDenied without
// detail.
[[nodiscard]] Result<KeyPath> validate_key_syntax(std::string_view key);

// True when the key's last segment (the whole key when it has no "/") begins with one of the
// prefixes of the provider's own files: ".tmp-", ".mp-" or ".health-".
[[nodiscard]] bool is_internal_name(std::string_view key);

// True when `name` (one folder entry) is a write's temporary file, as new_temp_name makes them.
[[nodiscard]] bool is_temp_name(std::string_view name);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// True when `text` holds a C0 control character or DEL: no listed key may (a NUL or a line
// break in a key would confuse every layer above).
[[nodiscard]] bool has_control_character(std::string_view text);

// ".tmp-" + a fresh version-4 UUID: a write's file before it is moved onto its key.
[[nodiscard]] std::string new_temp_name();
// ".health-" + a fresh version-4 UUID: the health check's probe in the root.
[[nodiscard]] std::string new_health_probe_name();

// A fresh upload id: a version-4 UUID in lowercase hyphenated form.
[[nodiscard]] std::string new_upload_id();
// Whether `id` has the form new_upload_id gives. Part files are named after the id, so any other
// text is refused before it gets near a file name.
[[nodiscard]] bool is_upload_id(std::string_view id);
// ".mp-<id>-": the names of every part of one upload begin with it.
[[nodiscard]] std::string part_prefix(std::string_view upload_id);
// ".mp-<id>-<part number in decimal>"
[[nodiscard]] std::string part_name(std::string_view upload_id, std::uint32_t part_number);

}  // namespace tamblorix::provider_api::local_folder
