#pragma once

// What one <response> element of a multistatus answer says, read from the start tags, texts and
// end tags it is made of (the framing of the answer into such pieces is webdav_multistatus's).
// Elements count by their local name alone; what counts is listed in webdav_multistatus.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webdav_multistatus.hpp"

namespace tamblorix::provider_api::webdav {

// `text` without XML white space (space, tab, CR, LF) at either end.
[[nodiscard]] std::string_view trim_xml_space(std::string_view text);

// The part of an element name after the last ":", ASCII-lowercased.
[[nodiscard]] std::string local_name(std::string_view name);

// Resolves the five predefined entities and character references. A reference that cannot be
// resolved (an unknown name, a bad number, a lone "&") makes the whole text count as empty.
[[nodiscard]] std::string resolve_entities(std::string_view raw);

// The reading of the answer as a sequence of start tags, texts and end tags, by local name.
class EntryMachine {
 public:
  explicit EntryMachine(std::size_t max_entries) : max_entries_(max_entries) {}

  void start(std::string_view local);
  // Text inside the element last started (entities already resolved).
  void text(std::string_view text);
  // False when the answer lists more entries than allowed.
  [[nodiscard]] bool end(std::string_view local);

  // The entries finished so far, in document order.
  [[nodiscard]] std::vector<DavEntry> take() { return std::move(entries_); }

 private:
  std::size_t max_entries_;
  std::vector<DavEntry> entries_;
  std::optional<DavEntry> current_;
  std::string status_;
  std::optional<std::uint64_t> length_;
  bool collection_ = false;
  bool in_href_ = false;
  bool in_length_ = false;
  bool in_status_ = false;
  bool in_propstat_ = false;
};

}  // namespace tamblorix::provider_api::webdav
