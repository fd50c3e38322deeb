/*
 * Checks which JSON texts the hardened parser refuses and with what message. Nearly every text
 * goes through rejection(), which runs both the tree reader and the event reader and expects one
 * verdict from them; tables of Case feed it through run(). The tests also pin the order of the
 * checks: byte cap, UTF-8, the scan for nesting, duplicate keys and escapes, raw NUL bytes, and
 * last the reader's own grammar. A text with several faults must report the earliest of these.
 */
#include "tamblorix/crypto/jsonguard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamblorix::crypto::jsonguard {
namespace {

using namespace std::string_literals;

// One MiB and 32 levels, wide enough that the limits never decide a case that is about something
// else.
constexpr JsonLimits kRoomy{.max_bytes = 1 << 20, .max_depth = 32};

// Takes every event and keeps none.
struct Ignoring final : Sax {
  // Returning true tells the reader to go on, so this handler never ends a parse early and the
  // verdict comes from the guard and the grammar alone.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // False ends the parse as failed after a syntax error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// The JsonRejected message of `text`, or nullopt when it is accepted. The event reader must
// come to the same verdict with the same message.
std::optional<std::string> rejection(std::string_view text, JsonLimits limits = kRoomy) {
  const auto parsed = parse_hardened(text, limits);
  Ignoring handler;
  const auto streamed = parse_hardened_sax(text, limits, handler);
  // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
  // function that returns one.
  EXPECT_EQ(parsed.has_value(), streamed.has_value()) << text;
  // The errors can be compared only if both readers failed; a mismatch in the verdict has been
  // recorded just above.
  if (!parsed && !streamed) {
    EXPECT_EQ(parsed.error(), streamed.error()) << text;
  }
  if (parsed) return std::nullopt;
  EXPECT_EQ(parsed.error().kind(), error::ErrorKind::kJsonRejected);
  return parsed.error().text();
}

struct Case {
  // Printed when the case fails, to tell the rows of a table apart.
  const char* comment;
  std::string text;
  JsonLimits limits;
  std::optional<std::string> message;  // nullopt: accepted
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(rejection(c.text, c.limits), c.message) << c.comment;
  }
}

TEST(JsonGuard, ByteCapComesFirst) {
  // The cap is inclusive and counts every byte, so the blank after "[1]" makes four. The last text
  // also has a duplicate key, a bad byte and no end, yet only its size of 12 is reported, which
  // shows that nothing else was looked at first.
  run({
      {"exactly the cap", "[1]", {.max_bytes = 3, .max_depth = 1}, std::nullopt},
      {"one byte over",
       "[1] ",
       {.max_bytes = 3, .max_depth = 1},
       "input of 4 bytes exceeds cap of 3 bytes"},
      {"only the size is reported",
       "{\"a\":1,\"a\":\xff",
       {.max_bytes = 2, .max_depth = 0},
       "input of 12 bytes exceeds cap of 2 bytes"},
  });
}

TEST(JsonGuard, Utf8IsCheckedBeforeTheScan) {
  // The whole text is checked before the scan begins: in the fourth case the bad byte comes after
  // a duplicate key and a bad escape, and is still what gets reported.
  run({
      {"invalid byte in a string", "[\"\xff\"]", kRoomy, "input is not valid UTF-8"},
      {"overlong slash", "[\"\xc0\xaf\"]", kRoomy, "input is not valid UTF-8"},
      {"encoded surrogate", "[\"\xed\xa0\x80\"]", kRoomy, "input is not valid UTF-8"},
      {"before a duplicate and a bad escape", "{\"a\":1,\"a\":\"\\x\",\"\xfe\":0}", kRoomy,
       "input is not valid UTF-8"},
      {"multi-byte text is fine", "{\"\xc3\xa9t\xc3\xa9\":\"\xf0\x9f\x98\x80\"}", kRoomy,
       std::nullopt},
  });
}

TEST(JsonGuard, NestingCap) {
  // What counts is how many containers are open at once, not how many there are. "[[],[],{}]" has
  // four but never more than two open, so it passes a cap of 2.
  run({
      {"depth 1 holds one array", "[]", {.max_bytes = 64, .max_depth = 1}, std::nullopt},
      {"two levels under a cap of 1",
       "[[]]",
       {.max_bytes = 64, .max_depth = 1},
       "nesting deeper than 1 levels"},
      {"objects count too",
       "{\"a\":{}}",
       {.max_bytes = 64, .max_depth = 1},
       "nesting deeper than 1 levels"},
      {"closed containers free their level",
       "[[],[],{}]",
       {.max_bytes = 64, .max_depth = 2},
       std::nullopt},
      {"a cap of 0 takes scalars only", "17", {.max_bytes = 64, .max_depth = 0}, std::nullopt},
      {"a cap of 0 refuses a container",
       "[]",
       {.max_bytes = 64, .max_depth = 0},
       "nesting deeper than 0 levels"},
      {"brackets inside strings do not count",
       "[\"[[[{{{\"]",
       {.max_bytes = 64, .max_depth = 1},
       std::nullopt},
      {"escaped quotes do not end the string",
       "[\"\\\"[[\"]",
       {.max_bytes = 64, .max_depth = 1},
       std::nullopt},
  });
}

TEST(JsonGuard, DuplicateKeysComparedAfterDecoding) {
  run({
      {"same key twice, equal values", "{\"k\":1,\"k\":1}", kRoomy, "duplicate object key \"k\""},
      {"escaped equals plain", "{\"a\":1,\"\\u0061\":2}", kRoomy, "duplicate object key \"a\""},
      {"escaped pair equals raw UTF-8", "{\"\xf0\x9f\x98\x80\":1,\"\\ud83d\\ude00\":2}", kRoomy,
       "duplicate object key \"\xf0\x9f\x98\x80\""},
      {"sibling objects", "[{\"k\":1},{\"k\":2}]", kRoomy, std::nullopt},
      {"nested object", "{\"k\":{\"k\":1}}", kRoomy, std::nullopt},
      {"key after a nested object", "{\"a\":{\"b\":1},\"b\":2}", kRoomy, std::nullopt},
      {"repeat after a nested object", "{\"a\":{\"b\":1},\"a\":2}", kRoomy,
       "duplicate object key \"a\""},
      {"values are not keys", "{\"a\":\"a\",\"b\":[\"a\",\"b\"]}", kRoomy, std::nullopt},
      {"reported before a later syntax error", "{\"k\":1,\"k\":2,]", kRoomy,
       "duplicate object key \"k\""},
      {"reported despite a doubled comma", "{\"k\":1,,\"k\":2}", kRoomy,
       "duplicate object key \"k\""},
      {"control characters are escaped in the echo",
       "{\"\\u0000\\n\\\"\\\\\\u001b\":1,\"\\u0000\\n\\\"\\\\\\u001b\":2}", kRoomy,
       "duplicate object key \"\\0\\n\\\"\\\\\\u{1b}\""},
  });
}

TEST(JsonGuard, LongDuplicateKeyIsCutInTheMessage) {
  // The message shows 32 characters of the key and then dots, so its length does not grow with the
  // input.
  const std::string key(100000, 'x');
  const std::string text = "{\"" + key + "\":1,\"" + key + "\":2}";
  EXPECT_EQ(rejection(text), "duplicate object key \"" + std::string(32, 'x') + "\"...");
  // Cut by characters, never inside one.
  std::string wide;
  // Each of these letters takes two bytes. The expected 32 letters are 64 bytes; a cut after 32
  // bytes would show only 16 of them.
  for (int i = 0; i < 40; ++i) wide += "\xc3\xa9";
  std::string expected = "duplicate object key \"";
  for (int i = 0; i < 32; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(rejection("{\"" + wide + "\":1,\"" + wide + "\":2}"), expected + "\"...");
}

TEST(JsonGuard, StringsAndEscapes) {
  run({
      {"all simple escapes", "[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"]", kRoomy, std::nullopt},
      {"hex in either case", "[\"\\u00e9\\u00E9\\uABCD\"]", kRoomy, std::nullopt},
      {"valid pair", "[\"\\ud83d\\ude00\"]", kRoomy, std::nullopt},
      {"unterminated string", "[\"abc", kRoomy, "unterminated string"},
      {"backslash at the end", "[\"abc\\", kRoomy, "unterminated escape"},
      {"unknown escape", "[\"\\x\"]", kRoomy, "invalid escape \\x"},
      {"escaped single quote", "[\"\\'\"]", kRoomy, "invalid escape \\'"},
      {"multi-byte after a backslash", "[\"\\\xc3\xa9\"]", kRoomy, "invalid escape \\\xc3\xa9"},
      {"newline after a backslash is escaped", "[\"\\\n\"]", kRoomy, "invalid escape \\\\n"},
      {"NUL after a backslash is escaped", "[\"\\\0\"]"s, kRoomy, "invalid escape \\\\0"},
      {"three characters left", "[\"\\u12\"", kRoomy, "truncated unicode escape"},
      {"a multi-byte character is one character", "\"\\u1\xc3\xa9\"", kRoomy,
       "truncated unicode escape"},
      {"non-hex among four", "[\"\\u12g4\"]", kRoomy, "non-hex unicode escape"},
      {"sign is not hex", "[\"\\u+123\"]", kRoomy, "non-hex unicode escape"},
      {"high then x", "[\"\\ud800x\"]", kRoomy, "lone high surrogate"},
      {"high then plain char", "[\"\\ud800\"]", kRoomy, "lone high surrogate"},
      {"high at the end", "\"\\ud800", kRoomy, "truncated surrogate pair"},
      {"high with one character left", "\"\\ud800\"", kRoomy, "truncated surrogate pair"},
      {"high then a non-low escape", "[\"\\ud800\\u0041\"]", kRoomy, "invalid low surrogate"},
      {"high then another high", "[\"\\ud800\\ud800\"]", kRoomy, "invalid low surrogate"},
      {"high then a truncated escape", "\"\\ud800\\u12", kRoomy, "truncated unicode escape"},
      {"high then a non-hex escape", "[\"\\ud800\\uzzzz\"]", kRoomy, "non-hex unicode escape"},
      {"lone low", "[\"\\udc00\"]", kRoomy, "lone low surrogate"},
      {"escape errors in keys too", "{\"\\q\":1}", kRoomy, "invalid escape \\q"},
  });
}

TEST(JsonGuard, GrammarIsTheReadersAfterTheScan) {
  // These get past the scan and fail only later, so just the common prefix is compared. The s
  // suffix keeps the NUL bytes, which a plain literal would end at. 1e999 is well formed but too
  // large for a double, and is refused too.
  for (const std::string& text :
       {"[1,]"s, "{\"a\":1,}"s, "{\"a\" 1}"s, "{} x"s, "[1]\0"s, "[\"a\0b\"]"s, ""s, "[1e999]"s,
        "{\"k\":1]"s, "\xef\xbb\xbf{]"s}) {
    const auto message = rejection(text);
    ASSERT_TRUE(message.has_value()) << text;
    EXPECT_TRUE(message->starts_with("not valid JSON: ")) << *message;
  }
}

// Offsets count bytes from 0: {"a":1} fills 0 to 6, so the NUL behind it is at 7.
TEST(JsonGuard, RawNulIsRefusedWhereverItIs) {
  // The reader alone would stop at the NUL and accept what came before it.
  EXPECT_EQ(rejection("{\"a\":1}\0{\"a\":2}"s), "not valid JSON: NUL byte at offset 7");
  EXPECT_EQ(rejection("[\"a\0b\"]"s), "not valid JSON: NUL byte at offset 3");
  // The scan's findings still come first.
  EXPECT_EQ(rejection("\0{\"k\":1,\"k\":2}"s), "duplicate object key \"k\"");
  // The escaped form is allowed, because the text itself then holds no NUL byte.
  EXPECT_TRUE(parse_hardened("[\"a\\u0000b\"]"s, kRoomy).has_value());
}

TEST(JsonGuard, ReaderReasonNeverQuotesTheInput) {
  const std::string secret = "correct horse battery staple";
  // The phrase is placed in a string, a misspelt literal and a number, since a reader's error may
  // quote the token it stopped at. The fourth text has no phrase; its number of over 500 digits
  // tests the length limit below.
  for (const std::string& text : {"[\"" + secret + "\x01\"]", "[tru" + secret + "]",
                                  "[1" + secret + "]", "[1" + std::string(500, '0') + "e999]"}) {
    const auto message = rejection(text);
    ASSERT_TRUE(message.has_value());
    // One word from the middle of the phrase is enough to notice a partial quote.
    EXPECT_EQ(message->find("horse"), std::string::npos) << *message;
    EXPECT_LT(message->size(), 260u) << *message;
    EXPECT_EQ(message->find('\x01'), std::string::npos);
  }
}

TEST(JsonGuard, AcceptedTextGivesTheValueTree) {
  const auto value = parse_hardened(
      "{\"a\":[1,-2.5,true,null,\"x\\u0000y\"],\"b\":{\"a\":\"\\ud83d\\ude00\"}}"s, kRoomy);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ((*value)["a"][0], 1);
  EXPECT_EQ((*value)["a"][1], -2.5);
  EXPECT_EQ((*value)["a"][2], true);
  EXPECT_TRUE((*value)["a"][3].is_null());
  // The decoded NUL must stay inside the string. The s suffix makes the expected value three bytes
  // long instead of ending at "x".
  EXPECT_EQ((*value)["a"][4].get<std::string>(), "x\0y"s);
  // The two escapes together make one character, four bytes in UTF-8.
  EXPECT_EQ((*value)["b"]["a"].get<std::string>(), "\xf0\x9f\x98\x80");
  // The byte view overload reads the same bytes.
  const std::string text = "[ 1 , 2 ]";
  EXPECT_EQ(parse_hardened(as_bytes(text), kRoomy).value(), nlohmann::json::array({1, 2}));
}

}  // namespace
}  // namespace tamblorix::crypto::jsonguard
