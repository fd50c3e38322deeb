/*
 * Turns the start tags, texts and end tags of a multistatus answer into DavEntry values. A start
 * tag raises a flag, text goes to the field whose flag is up, and an end tag lowers the flag and
 * commits what was gathered. Values of a propstat wait in status_, length_ and collection_ until
 * it ends, since its status may follow its properties. Calls must come in document order, with
 * names already passed through local_name, because they are compared as exact lowercase text.
 */
#include "webdav_multistatus_entry.hpp"

#include <charconv>
#include <utility>

namespace tamblorix::provider_api::webdav {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The whole text must be digits: from_chars takes no sign for an unsigned type, stops early on
// "12x" so that ptr differs from end, and reports overflow through ec.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A content length: trimmed, an optional "+", then decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  text = trim_xml_space(text);
  // Just one "+" is dropped, so "++5" still reaches parse_decimal as "+5" and is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal(text);
}

// The code of a status line ("HTTP/1.1 200 OK" gives 200): its second word, a number of three
// digits. Nothing for an empty line, 0 for one that cannot be read.
std::optional<unsigned> status_code(std::string_view line) {
  std::vector<std::string_view> words;
  while (words.size() < 2) {
    line = trim_xml_space(line);
    if (line.empty()) break;
    std::size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  if (words.empty()) return std::nullopt;
  if (words.size() < 2) return 0u;
  const auto code = parse_decimal(words[1]);
  if (!code || *code < 100 || *code > 999) return 0u;
  return static_cast<unsigned>(*code);
}

// A propstat's status line counts as success when it is empty or a 2xx line.
bool is_success_line(std::string_view line) {
  const std::optional<unsigned> code = status_code(line);
  // An unreadable line has code 0, which falls outside the range and so counts as failure, unlike
  // an empty one.
  return !code || (*code >= 200 && *code <= 299);
}

// Expects a valid code point, which resolve_entities checks first. For example 0xE9 takes the
// two-byte branch and becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// The result is a view into the caller's buffer and must not outlive it.
std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string local_name(std::string_view name) {
  if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string resolve_entities(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const std::size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos) return {};
    const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
    // Moves past the reference, so its replacement is not scanned again: "&amp;lt;" gives the text
    // "&lt;", not "<".
    i = semicolon;
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.starts_with('#') && name.size() > 1) {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      const char* end = digits.data() + digits.size();
      const auto [ptr, ec] = std::from_chars(digits.data(), end, cp, hex ? 16 : 10);
      // Zero, surrogates and values above 0x10FFFF are not characters XML can hold.
      const bool scalar = cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
      if (digits.empty() || ec != std::errc() || ptr != end || !scalar) return {};
      append_utf8(out, cp);
    } else {
      return {};
    }
  }
  return out;
}

void EntryMachine::start(std::string_view local) {
  if (local == "response") {
    current_.emplace();  // an unfinished entry is dropped
    in_propstat_ = false;
  } else if (local == "propstat") {
    // Cleared so that nothing from an earlier propstat is credited to this one.
    status_.clear();
    length_.reset();
    collection_ = false;
    in_propstat_ = true;
  } else if (local == "collection") {
    collection_ = true;
  } else if (local == "href") {
    in_href_ = true;
  } else if (local == "getcontentlength") {
    in_length_ = true;
  } else if (local == "status") {
    in_status_ = true;
    // Outside a propstat, status_ may still hold the last propstat's line, which would run
    // together with this one.
    if (!in_propstat_) status_.clear();
  }
}

void EntryMachine::text(std::string_view text) {
  if (in_href_ && current_) {
    if (current_->href) {
      *current_->href += text;
    } else {
      current_->href = std::string(text);
    }
  } else if (in_length_) {
    // A piece that is not a number, such as white space, leaves a length already found.
    if (auto length = parse_content_length(text)) length_ = length;
  } else if (in_status_) {
    status_ += text;
  }
}

bool EntryMachine::end(std::string_view local) {
  if (local == "href") {
    in_href_ = false;
  } else if (local == "getcontentlength") {
    in_length_ = false;
  } else if (local == "status") {
    in_status_ = false;
    // A status element that is present but empty is stored as 0, so nullopt keeps meaning that the
    // response had none of its own.
    if (!in_propstat_ && current_) current_->status = status_code(status_).value_or(0);
  } else if (local == "propstat") {
    in_propstat_ = false;
    if (current_ && is_success_line(status_)) {
      // Absent values are not copied, so a second successful propstat without a length keeps the
      // first one's.
      if (length_) current_->content_length = length_;
      if (collection_) current_->is_collection = true;
    }
  } else if (local == "response" && current_) {
    // Tested before the push: exactly max_entries_ entries fit, and the next one is refused.
    if (entries_.size() == max_entries_) return false;
    entries_.push_back(std::move(*current_));
    current_.reset();
  }
  return true;
}

}  // namespace tamblorix::provider_api::webdav
