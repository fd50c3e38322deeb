#include "tamblorix/crypto/jsonguard.hpp"

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/contracts/utf8.hpp"

namespace tamblorix::crypto::jsonguard {
namespace {

using error::CryptoError;

// A rejection message; the scanner's steps return it and parse_hardened wraps it once.
using Scan = std::expected<void, std::string>;

// How much of a duplicate key a message echoes: a key may be megabytes long, and messages end
// up in logs and error details.
constexpr std::size_t kEchoedKeyChars = 32;
// The reader's reason is cut to this many bytes for the same reason.
constexpr std::size_t kReasonBytes = 200;

// The input has passed the UTF-8 check, so a lead byte tells the length of its character and
// the whole character is present.
std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One character of valid UTF-8 as it may appear in a message: printable characters as they are,
// control characters (C0, DEL, C1) escaped so that no message can carry a line break, a NUL or a
// terminal sequence into a log.
void append_printable(std::string& out, std::string_view ch) {
  static constexpr char kDigits[] = "0123456789abcdef";
  unsigned cp = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 2) cp = (cp & 0x1F) << 6 | (static_cast<unsigned char>(ch[1]) & 0x3F);
  const bool control = ch.size() <= 2 && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F));
  if (!control) {
    out += ch;
    return;
  }
  switch (cp) {
    case 0:
      out += "\\0";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      out += "\\u{";
      if (cp >= 0x10) out += kDigits[cp >> 4];
      out += kDigits[cp & 0xF];
      out += '}';
  }
}

// The debug form of a key: in double quotes, with quotes, backslashes and control characters
// escaped; cut after kEchoedKeyChars characters, the cut marked by "..." after the quote.
std::string echo_key(std::string_view key) {
  std::string out = "\"";
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < key.size() && n < kEchoedKeyChars; ++n) {
    const std::string_view ch = key.substr(pos, char_length(static_cast<unsigned char>(key[pos])));
    pos += ch.size();
    if (ch == "\"" || ch == "\\") {
      out += '\\';
      out += ch;
    } else {
      append_printable(out, ch);
    }
  }
  out += '"';
  if (pos < key.size()) out += "...";
  return out;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  Scanner(std::string_view text, std::uint64_t max_depth) : text_(text), max_depth_(max_depth) {}

  Scan run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      switch (c) {
        case '{':
        case '[':
          if (stack_.size() >= max_depth_) {
            return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
          }
          stack_.push_back(Frame{.object = c == '{', .expecting_key = c == '{', .keys = {}});
          break;
        case '}':
        case ']':
          // Whether the bracket matches is the reader's business; popping releases the keys.
          if (!stack_.empty()) stack_.pop_back();
          break;
        case ',':
          if (!stack_.empty() && stack_.back().object) stack_.back().expecting_key = true;
          break;
        case '"':
          TRY(string_at_quote());
          break;
        default:
          break;  // numbers, literals, colons and blanks are the reader's business
      }
    }
    return {};
  }

 private:
  struct Frame {
    bool object;
    bool expecting_key;
    // Ordered, not hashed: a text crafted to collide in a hash table cannot make the check
    // quadratic.
    std::set<std::string, std::less<>> keys;
  };

  static Scan fail(std::string message) { return std::unexpected(std::move(message)); }

  // A string whose opening quote has just been read. Only keys are decoded (into a text to
  // compare); other strings are only checked.
  Scan string_at_quote() {
    Frame* top = stack_.empty() ? nullptr : &stack_.back();
    if (top == nullptr || !top->object || !top->expecting_key) return string_body(nullptr);
    std::string key;
    TRY(string_body(&key));
    const auto [it, inserted] = top->keys.insert(std::move(key));
    if (!inserted) return fail("duplicate object key " + echo_key(*it));
    top->expecting_key = false;
    return {};
  }

  Scan string_body(std::string* decoded) {
    for (;;) {
      const std::size_t special = text_.find_first_of("\"\\", pos_);
      if (special == std::string_view::npos) return fail("unterminated string");
      if (decoded != nullptr) decoded->append(text_.substr(pos_, special - pos_));
      pos_ = special + 1;
      if (text_[special] == '"') return {};
      TRY(escape(decoded));
    }
  }

  // The escape whose backslash has just been read.
  Scan escape(std::string* decoded) {
    if (pos_ >= text_.size()) return fail("unterminated escape");
    const char c = text_[pos_];
    char plain = 0;
    switch (c) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        ++pos_;
        const char32_t cp = TRY(unicode_escape());
        if (decoded != nullptr) append_utf8(*decoded, cp);
        return {};
      }
      default: {
        std::string message = "invalid escape \\";
        append_printable(message, text_.substr(pos_, char_length(static_cast<unsigned char>(c))));
        return fail(std::move(message));
      }
    }
    ++pos_;
    if (decoded != nullptr) *decoded += plain;
    return {};
  }

  // The code point of "\uXXXX" (or of a surrogate pair) whose "\u" has just been read. Every
  // 16-bit value outside the surrogates is a scalar value, and a high and a low surrogate always
  // combine to one in U+10000..U+10FFFF, so nothing else can be out of range.
  std::expected<char32_t, std::string> unicode_escape() {
    const char32_t first = TRY(hex4());
    if (first >= 0xDC00 && first <= 0xDFFF) return std::unexpected("lone low surrogate");
    if (first < 0xD800 || first > 0xDBFF) return first;
    // A high surrogate needs a low one at once: two more characters, "\" and "u".
    const std::size_t after_one = pos_ < text_.size() ? pos_ + char_length(byte(pos_)) : pos_;
    if (after_one >= text_.size()) return std::unexpected("truncated surrogate pair");
    if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
      return std::unexpected("lone high surrogate");
    }
    pos_ += 2;
    const char32_t second = TRY(hex4());
    if (second < 0xDC00 || second > 0xDFFF) return std::unexpected("invalid low surrogate");
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  // Four characters as hex digits. Characters, not bytes: a multi-byte character is one
  // (non-hex) character of the four.
  std::expected<char32_t, std::string> hex4() {
    char32_t value = 0;
    bool all_hex = true;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return std::unexpected("truncated unicode escape");
      const unsigned char c = byte(pos_);
      pos_ += char_length(c);
      const int digit = hex_value(c);
      if (digit < 0) all_hex = false;
      value = value << 4 | static_cast<char32_t>(digit & 0xF);
    }
    if (!all_hex) return std::unexpected("non-hex unicode escape");
    return value;
  }

  unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(text_[at]); }

  std::string_view text_;
  std::uint64_t max_depth_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
};

// nlohmann's message without its "[json.exception...] " tag and without the "last read" part,
// which quotes the input (possibly megabytes of a decrypted manifest); then cut to a bounded
// length on a character boundary.
std::string reader_reason(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
  }
  if (const auto quoted = what.find("; last read:"); quoted != std::string_view::npos) {
    what = what.substr(0, quoted);
  }
  if (const auto quoted = what.find(" parsing '"); quoted != std::string_view::npos) {
    what = what.substr(0, quoted);  // "number overflow parsing '<number>'"
  }
  if (what.size() > kReasonBytes) {
    std::size_t cut = kReasonBytes;
    while (cut > 0 && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
    what = what.substr(0, cut);
  }
  std::string out;
  for (std::size_t pos = 0; pos < what.size();) {
    const std::size_t n = char_length(static_cast<unsigned char>(what[pos]));
    append_printable(out, what.substr(pos, n));
    pos += n;
  }
  return out;
}

std::string_view as_text(ByteView input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// Everything parse_hardened checks before the reader sees the text, in its order.
error::Result<void> check_text(std::string_view input, const JsonLimits& limits) {
  if (input.size() > limits.max_bytes) {
    return std::unexpected(CryptoError::json_rejected("input of " + std::to_string(input.size()) +
                                                      " bytes exceeds cap of " +
                                                      std::to_string(limits.max_bytes) + " bytes"));
  }
  if (!contracts::utf8::valid(input)) {
    return std::unexpected(CryptoError::json_rejected("input is not valid UTF-8"));
  }
  if (auto scanned = Scanner(input, limits.max_depth).run(); !scanned) {
    return std::unexpected(CryptoError::json_rejected(std::move(scanned).error()));
  }
  // nlohmann's lexer takes a NUL byte for the end of the input and would accept "[1]\0" with
  // anything after it unread. A raw NUL is never valid JSON (inside a string it must be
  // escaped), so it is refused here, after the scan so that the scan's findings come first.
  if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(
        CryptoError::json_rejected("not valid JSON: NUL byte at offset " + std::to_string(nul)));
  }
  return {};
}

std::unexpected<CryptoError> reader_refused(std::string_view what) {
  return std::unexpected(CryptoError::json_rejected("not valid JSON: " + reader_reason(what)));
}

// Hands every event on to the caller's handler and keeps the reader's own refusal, which the
// tree parse would have thrown, so that both report the same message.
class Forwarding final : public Sax {
 public:
  explicit Forwarding(Sax& inner) : inner_(inner) {}

  bool null() override { return inner_.null(); }
  bool boolean(bool value) override { return inner_.boolean(value); }
  bool number_integer(number_integer_t value) override { return inner_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override {
    return inner_.number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& text) override {
    return inner_.number_float(value, text);
  }
  bool string(string_t& value) override { return inner_.string(value); }
  bool binary(binary_t& value) override { return inner_.binary(value); }
  bool start_object(std::size_t elements) override { return inner_.start_object(elements); }
  bool key(string_t& value) override { return inner_.key(value); }
  bool end_object() override { return inner_.end_object(); }
  bool start_array(std::size_t elements) override { return inner_.start_array(elements); }
  bool end_array() override { return inner_.end_array(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    refusal_ = ex.what();
    return false;
  }

  [[nodiscard]] const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  Sax& inner_;
  std::optional<std::string> refusal_;
};

}  // namespace

error::Result<nlohmann::json> parse_hardened(std::string_view input, const JsonLimits& limits) {
  TRY(check_text(input, limits));
  try {
    return nlohmann::json::parse(input.begin(), input.end());
  } catch (const std::exception& e) {
    // nlohmann reports through exceptions; they end here.
    return reader_refused(e.what());
  }
}

error::Result<nlohmann::json> parse_hardened(ByteView input, const JsonLimits& limits) {
  return parse_hardened(as_text(input), limits);
}

error::Result<void> parse_hardened_sax(std::string_view input, const JsonLimits& limits,
                                       Sax& handler) {
  TRY(check_text(input, limits));
  Forwarding forwarding(handler);
  try {
    if (nlohmann::json::sax_parse(input.begin(), input.end(), &forwarding)) return {};
  } catch (const std::exception& e) {
    return reader_refused(e.what());
  }
  if (forwarding.refusal()) return reader_refused(*forwarding.refusal());
  return reader_refused("the reader stopped");
}

error::Result<void> parse_hardened_sax(ByteView input, const JsonLimits& limits, Sax& handler) {
  return parse_hardened_sax(as_text(input), limits, handler);
}

}  // namespace tamblorix::crypto::jsonguard
