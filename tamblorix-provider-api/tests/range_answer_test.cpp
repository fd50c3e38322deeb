/*
 * Checks the two guards of a ranged read: the Content-Range value must state the half-open range
 * that was asked for, and the body must run to exactly that range's length. Neither needs a
 * server; bodies are scripted chunk lists drained into strings, with the end or the error as the
 * last entry.
 */
#include "range_answer.hpp"

#include <gtest/gtest.h>

#include "stream_helpers.hpp"

namespace tamblorix::provider_api::remote {
namespace {

using test::drain;
using test::scripted;

TEST(RangeAnswer, ContentRangeMustNameExactlyTheBytesAskedFor) {
  struct Case {
    std::optional<std::string_view> value;
    bool matches;
  };
  // Asked for [10, 20): bytes 10 to 19.
  const Case cases[] = {
      {"bytes 10-19/100", true},
      {"bytes 10-19/*", true},
      {" Bytes  10-19/20 ", true},
      {"bytes 10-19/19", false},  // the last byte lies past the total
      {"bytes 0-19/100", false},
      {"bytes 10-20/100", false},
      {"bytes 10-18/100", false},
      {"bytes */100", false},
      {"items 10-19/100", false},
      {"bytes 10-19", false},
      {"bytes x-19/100", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_range_matches(c.value, 10, 20), c.matches) << c.value.value_or("<absent>");
  }
}

TEST(RangeAnswer, BodyOfAnotherLengthEndsWithAnError) {
  const std::string error =
      ProviderError::internal("range read returned a body of another length than asked for")
          .debug_string();
  EXPECT_EQ(drain(exact_length(scripted({"abc", "de"}), 5)),
            (std::vector<std::string>{"abc", "de", "<end>"}));
  // The chunk that would take the count from 3 to 6 is withheld whole, so a reader gets no byte
  // past the 5 asked for.
  EXPECT_EQ(drain(exact_length(scripted({"abc", "def"}), 5)),
            (std::vector<std::string>{"abc", error}));
  // A short body can be noticed no earlier than its end, after its 3 bytes were passed on.
  EXPECT_EQ(drain(exact_length(scripted({"abc"}), 5)), (std::vector<std::string>{"abc", error}));
  // An error of the body itself passes unchanged.
  const ProviderError cut = ProviderError::unavailable("connection interrupted");
  EXPECT_EQ(drain(exact_length(scripted({"ab"}, cut), 5)),
            (std::vector<std::string>{"ab", cut.debug_string()}));
}

}  // namespace
}  // namespace tamblorix::provider_api::remote
