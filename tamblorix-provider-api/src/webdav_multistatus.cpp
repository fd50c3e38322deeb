#include "webdav_multistatus.hpp"

#include <charconv>
#include <pugixml.hpp>
#include <utility>

#include "tamblorix/contracts/try.hpp"
#include "webdav_text.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

ProviderError not_utf8() { return ProviderError::internal("webdav response was not valid utf-8"); }
ProviderError malformed() {
  return ProviderError::internal("failed to parse webdav multistatus xml");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The part after the last ":", ASCII-lowercased.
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
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal(text);
}

// A status line counts as success when it is empty or its second word is a number 200..299
// ("HTTP/1.1 200 OK").
bool is_success_line(std::string_view line) {
  std::vector<std::string_view> words;
  while (words.size() < 2) {
    line = trim(line);
    if (line.empty()) break;
    std::size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  if (words.empty()) return true;
  if (words.size() < 2) return false;
  const auto code = parse_decimal(words[1]);
  return code && *code >= 200 && *code <= 299;
}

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

// Resolves the five predefined entities and character references. A reference that cannot be
// resolved (an unknown name, a bad number, a lone "&") makes the whole text count as empty.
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
      const bool scalar = cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
      if (digits.empty() || ec != std::errc() || ptr != end || !scalar) return {};
      append_utf8(out, cp);
    } else {
      return {};
    }
  }
  return out;
}

// The reading of the answer as a sequence of start tags, texts and end tags.
class EntryMachine {
 public:
  explicit EntryMachine(std::size_t max_entries) : max_entries_(max_entries) {}

  void start(std::string_view local) {
    if (local == "response") {
      current_.emplace();  // an unfinished entry is dropped
    } else if (local == "propstat") {
      status_.clear();
      length_.reset();
      collection_ = false;
    } else if (local == "collection") {
      collection_ = true;
    } else if (local == "href") {
      in_href_ = true;
    } else if (local == "getcontentlength") {
      in_length_ = true;
    } else if (local == "status") {
      in_status_ = true;
    }
  }

  void text(std::string_view text) {
    if (in_href_ && current_) {
      if (current_->href) {
        *current_->href += text;
      } else {
        current_->href = std::string(text);
      }
    } else if (in_length_) {
      if (auto length = parse_content_length(text)) length_ = length;
    } else if (in_status_) {
      status_ += text;
    }
  }

  // False when the answer lists more entries than allowed.
  [[nodiscard]] bool end(std::string_view local) {
    if (local == "href") {
      in_href_ = false;
    } else if (local == "getcontentlength") {
      in_length_ = false;
    } else if (local == "status") {
      in_status_ = false;
    } else if (local == "propstat") {
      if (current_ && is_success_line(status_)) {
        if (length_) current_->content_length = length_;
        if (collection_) current_->is_collection = true;
      }
    } else if (local == "response" && current_) {
      if (entries_.size() == max_entries_) return false;
      entries_.push_back(std::move(*current_));
      current_.reset();
    }
    return true;
  }

  std::vector<DavEntry> take() { return std::move(entries_); }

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
};

// How far one piece of markup starting with "<" at `pos` reaches (one past its ">"), or npos
// when it is not complete yet.
std::size_t markup_end(std::string_view s, std::size_t pos) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::string_view rest = s.substr(pos);
  const auto until = [&](std::string_view close, std::size_t from) {
    const std::size_t at = s.find(close, pos + from);
    return at == npos ? npos : at + close.size();
  };
  if (rest.size() < 2) return npos;
  if (rest[1] == '?') return until("?>", 2);
  if (rest[1] == '!') {
    constexpr std::string_view kComment = "<!--";
    constexpr std::string_view kCdata = "<![CDATA[";
    if (rest.starts_with(kComment)) return until("-->", kComment.size());
    if (rest.starts_with(kCdata)) return until("]]>", kCdata.size());
    // Too short yet to tell a comment or CDATA from a declaration.
    if (kComment.starts_with(rest) || kCdata.starts_with(rest)) return npos;
  }
  // A tag or a declaration: the first ">" outside quotes (and, for a DOCTYPE, outside its
  // internal subset).
  char quote = 0;
  int brackets = 0;
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' && rest[1] == '!') {
      ++brackets;
    } else if (c == ']' && rest[1] == '!') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      return i + 1;
    }
  }
  return npos;
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.find_first_of(" \t\r\n<>=\"'&/") == std::string_view::npos;
}

}  // namespace

struct MultistatusReader::State {
  explicit State(MultistatusLimits l) : limits(l), machine(l.max_entries) {}

  MultistatusLimits limits;
  EntryMachine machine;
  Utf8Checker utf8;
  std::uint64_t total = 0;
  std::optional<ProviderError> failure;  // sticky
  bool malformed = false;                // reported after the UTF-8 check of the whole body
  std::string pending;                   // the start of a piece of markup not yet complete
  std::vector<std::string> open;         // elements open outside any <response>
  std::string entry;                     // raw text of the <response> being collected
  int entry_depth = 0;                   // 0 while no <response> is being collected

  ProviderError entry_too_large() const {
    return ProviderError::internal("webdav multistatus entry exceeds " +
                                   std::to_string(limits.max_entry_bytes) + "-byte bound");
  }
  ProviderError too_many_entries() const {
    return ProviderError::internal("webdav multistatus lists more than " +
                                   std::to_string(limits.max_entries) + " entries");
  }

  // Consumes what of `input` is complete; returns how much that was.
  Result<std::size_t> lex(std::string_view input) {
    std::size_t pos = 0;
    while (pos < input.size() && !malformed) {
      if (input[pos] != '<') {
        const std::size_t next = std::min(input.find('<', pos), input.size());
        // Text outside a <response> cannot change any entry: nothing there is kept.
        if (entry_depth > 0) TRY(keep(input.substr(pos, next - pos)));
        pos = next;
        continue;
      }
      const std::size_t end = markup_end(input, pos);
      if (end == std::string_view::npos) break;
      // Whole or in pieces, no piece of markup may pass the bound.
      if (entry_depth == 0 && end - pos > limits.max_entry_bytes) {
        return std::unexpected(entry_too_large());
      }
      TRY(markup(input.substr(pos, end - pos)));
      pos = end;
    }
    if (malformed) return input.size();
    if (entry.size() + (input.size() - pos) > limits.max_entry_bytes) {
      return std::unexpected(entry_too_large());
    }
    return pos;
  }

  Result<void> keep(std::string_view raw) {
    if (entry.size() + raw.size() > limits.max_entry_bytes) {
      return std::unexpected(entry_too_large());
    }
    entry += raw;
    return {};
  }

  Result<void> markup(std::string_view token) {
    const bool special = token.starts_with("<?") || token.starts_with("<!");
    if (entry_depth > 0) {
      TRY(keep(token));
      if (special) return {};
      if (token.starts_with("</")) {
        if (--entry_depth == 0) return finish_entry();
      } else if (!token.ends_with("/>")) {
        ++entry_depth;
      }
      return {};
    }
    // Outside a <response>: declarations, comments, CDATA and instructions change nothing.
    if (special) return {};
    if (token.starts_with("</")) return end_tag(token);
    return start_tag(token);
  }

  Result<void> end_tag(std::string_view token) {
    const std::string_view name = trim(token.substr(2, token.size() - 3));
    if (!valid_name(name) || open.empty() || open.back() != name) {
      malformed = true;
      return {};
    }
    open.pop_back();
    if (!machine.end(local_name(name))) return std::unexpected(too_many_entries());
    return {};
  }

  Result<void> start_tag(std::string_view token) {
    const bool empty = token.ends_with("/>");
    std::string_view inner = token.substr(1, token.size() - (empty ? 3 : 2));
    const std::string_view name = inner.substr(0, inner.find_first_of(" \t\r\n"));
    if (!valid_name(name)) {
      malformed = true;
      return {};
    }
    const std::string local = local_name(name);
    if (local == "response") {
      entry.assign(token);
      entry_depth = 1;
      return empty ? finish_entry() : Result<void>{};
    }
    // Let the XML parser judge the attributes of the few elements outside the entries.
    std::string probe(token);
    if (!empty) probe.insert(probe.size() - 1, "/");
    pugi::xml_document doc;
    if (!doc.load_buffer(probe.data(), probe.size(), pugi::parse_minimal, pugi::encoding_utf8)) {
      malformed = true;
      return {};
    }
    machine.start(local);
    if (empty) {
      // An empty-element tag is a start and an end, as in XML: it leaves no flag set behind.
      if (!machine.end(local)) return std::unexpected(too_many_entries());
    } else {
      open.emplace_back(name);
    }
    return {};
  }

  // Parses the collected <response> element and plays it through the machine, in document
  // order, without recursion (a hostile entry may nest deeply).
  Result<void> finish_entry() {
    entry_depth = 0;
    pugi::xml_document doc;
    const unsigned options = pugi::parse_cdata | pugi::parse_ws_pcdata | pugi::parse_eol;
    const bool parsed =
        doc.load_buffer_inplace(entry.data(), entry.size(), options, pugi::encoding_utf8);
    if (!parsed || !doc.first_child()) {
      malformed = true;
      return {};
    }
    const pugi::xml_node root = doc.first_child();
    pugi::xml_node node = root;
    bool within_limits = true;
    const auto leave = [&](pugi::xml_node n) {
      if (n.type() == pugi::node_element) within_limits &= machine.end(local_name(n.name()));
    };
    for (;;) {
      if (node.type() == pugi::node_element) {
        machine.start(local_name(node.name()));
        if (node.first_child()) {
          node = node.first_child();
          continue;
        }
      } else if (node.type() == pugi::node_pcdata) {
        machine.text(resolve_entities(node.value()));
      } else if (node.type() == pugi::node_cdata) {
        machine.text(node.value());
      }
      leave(node);
      while (node != root && !node.next_sibling()) {
        node = node.parent();
        leave(node);
      }
      if (node == root) break;
      node = node.next_sibling();
    }
    entry.clear();
    if (!within_limits) return std::unexpected(too_many_entries());
    return {};
  }
};

MultistatusReader::MultistatusReader(MultistatusLimits limits)
    : state_(std::make_unique<State>(limits)) {}

MultistatusReader::~MultistatusReader() = default;

Result<void> MultistatusReader::feed(std::string_view bytes) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  const auto fail = [&s](ProviderError error) {
    s.failure = error;
    return std::unexpected(std::move(error));
  };
  s.total += bytes.size();
  if (s.total > s.limits.max_body_bytes) {
    return fail(ProviderError::internal(
        "object exceeds " + std::to_string(s.limits.max_body_bytes) + "-byte bound for full read"));
  }
  if (!s.utf8.feed(bytes)) return fail(not_utf8());
  if (s.malformed) return {};  // only the UTF-8 check goes on
  std::string_view input = bytes;
  if (!s.pending.empty()) {
    s.pending.append(bytes);
    input = s.pending;
  }
  auto consumed = s.lex(input);
  if (!consumed) return fail(std::move(consumed).error());
  std::string rest(input.substr(*consumed));
  s.pending = std::move(rest);
  return {};
}

Result<std::vector<DavEntry>> MultistatusReader::finish() {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (!s.utf8.finish()) s.failure = not_utf8();
  // An answer cut off inside its markup would otherwise list fewer objects than there are.
  else if (s.malformed || !s.pending.empty() || s.entry_depth > 0 || !s.open.empty()) {
    s.failure = malformed();
  }
  if (s.failure) return std::unexpected(*s.failure);
  return s.machine.take();
}

Result<std::vector<DavEntry>> parse_multistatus(std::string_view body, MultistatusLimits limits) {
  MultistatusReader reader(limits);
  TRY(reader.feed(body));
  return reader.finish();
}

boost::asio::awaitable<Result<std::vector<DavEntry>>> read_multistatus(ByteStream body,
                                                                       MultistatusLimits limits) {
  MultistatusReader reader(limits);
  while (StreamItem item = co_await body.next()) {
    if (!*item) co_return std::unexpected(std::move(*item).error());
    const Bytes& chunk = ***item;
    auto fed =
        reader.feed(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
    if (!fed) co_return std::unexpected(std::move(fed).error());
  }
  co_return reader.finish();
}

}  // namespace tamblorix::provider_api::webdav
