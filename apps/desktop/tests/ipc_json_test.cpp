/*
 * Checks the two stages of reading an IPC message. parse_message applies the limits on size and
 * depth and wipes the text it was given; read_call, read_listen and read_unlisten then accept the
 * parsed value only if it has the right shape. Since parsing destroys its input, the tests hand it
 * a copy.
 */
#include "tamblorix/app/ipc_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tamblorix/app/ipc.hpp"

namespace tamblorix::app::ipc {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every message text is zeroed once read, whether it was taken or refused.
TEST(IpcMessage, ParsesWithinItsBoundsAndZeroesTheText) {
  // The two quotes bring the text to exactly kMaxMessageBytes. One more blank, harmless as JSON,
  // takes it over the limit.
  const std::string at_limit_size = "\"" + std::string(kMaxMessageBytes - 2, 'a') + "\"";
  struct Case {
    std::string text;
    bool taken;
  };
  // An array holding an object adds two levels, so "[{"a":" around nested(kMaxDepth) is too deep
  // although the inner part alone passes.
  const Case cases[] = {
      {R"({"cmd":"drive_unlock","args":{"passphrase":"correct horse battery"}})", true},
      {nested(kMaxDepth), true},
      {nested(kMaxDepth + 1), false},
      // Brackets inside strings are text, escaped quotes included.
      {"{\"a\":\"" + std::string(40, '[') + "\\\"" + std::string(40, '{') + "\"}", true},
      {"[{\"a\":" + nested(kMaxDepth) + "}]", false},
      {at_limit_size, true},
      {at_limit_size + " ", false},
      {"{\"cmd\":", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    const auto parsed = parse_message(text);
    EXPECT_EQ(parsed.has_value(), c.taken) << c.text.substr(0, 80);
    EXPECT_TRUE(std::ranges::all_of(text, [](char byte) { return byte == '\0'; }))
        << c.text.substr(0, 80);
  }
}

TEST(IpcMessage, ACallIsANameAndAnObjectOfArguments) {
  const auto read = [](std::string text) {
    auto parsed = parse_message(text);
    return parsed ? read_call(*parsed) : std::nullopt;
  };
  // The extra "page" member does not make the call invalid.
  const auto call = read(R"({"cmd":"nodes_list","args":{"parentId":"p"},"page":"x"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "nodes_list");
  EXPECT_EQ(text_member(call->args, "parentId"), "p");
  EXPECT_EQ(text_member(call->args, "missing"), std::nullopt);

  for (const char* text : {R"({"cmd":"nodes_list"})", R"({"cmd":5,"args":{}})",
                           R"({"cmd":"nodes_list","args":[]})", R"(["nodes_list",{}])", "null"}) {
    EXPECT_FALSE(read(text)) << text;
  }
}

TEST(IpcMessage, EventArgumentsAreCheckedByShape) {
  const auto parse = [](std::string text) { return parse_message(text).value(); };
  const auto listen = read_listen(parse(R"({"event":"lock://state","handler":7})"));
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->event, "lock://state");
  EXPECT_EQ(listen->handler, 7u);
  // 4294967296 is 2^32, one more than an unsigned 32-bit handler can hold; it must be refused, not
  // wrapped to 0. The first text fails for the blank in its event name.
  for (const char* text :
       {R"({"event":"lock state","handler":1})", R"({"event":"lock://state","handler":4294967296})",
        R"({"event":"lock://state","handler":-1})", R"({"event":5})", "[]"}) {
    EXPECT_FALSE(read_listen(parse(text))) << text;
  }
  EXPECT_EQ(read_unlisten(parse(R"({"eventId":3})")), 3u);
  EXPECT_FALSE(read_unlisten(parse(R"({"eventId":"3"})")));
  EXPECT_FALSE(read_unlisten(parse("7")));
}

}  // namespace
}  // namespace tamblorix::app::ipc
