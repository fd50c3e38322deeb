#include "webdav_multistatus.hpp"

#include <pugixml.hpp>
#include <utility>

#include "tamblorix/contracts/try.hpp"
#include "webdav_multistatus_entry.hpp"
#include "webdav_text.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

ProviderError not_utf8() { return ProviderError::internal("webdav response was not valid utf-8"); }
ProviderError malformed() {
  return ProviderError::internal("failed to parse webdav multistatus xml");
}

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
    const std::string_view name = trim_xml_space(token.substr(2, token.size() - 3));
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
