/*
 * Pins the exact text that Aad builds: a fixed prefix, a label, then name=value fields, joined by
 * '|'. The tests chain field() calls and compare text(), because sealing and opening must produce
 * identical bytes for a value to open. Escaping '|', '=' and '%' keeps different inputs from
 * sharing one text.
 */
#include "tamblorix/crypto/aad.hpp"

#include <gtest/gtest.h>

namespace tamblorix::crypto::aad {
namespace {

TEST(Aad, TextIsPrefixLabelAndFieldsInOrder) {
  const Aad aad = Aad("node-name").field("drive", "d-1").field("node", "n-2");
  EXPECT_EQ(aad.text(), "tamblorix/aad/v1.0|node-name|drive=d-1|node=n-2");
  EXPECT_EQ(aad.bytes().size(), aad.text().size());  // no terminator, no length prefix
  EXPECT_EQ(Aad("chunk").text(), "tamblorix/aad/v1.0|chunk");
}

TEST(Aad, SeparatorsAreEscapedInLabelNamesAndValues) {
  struct Case {
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"a|b", "a%7Cb"},
      {"100%", "100%25"},
      {"%7C", "%257C"},  // already escaped text is escaped again
      {"k=v", "k%3Dv"},
      {"|=%", "%7C%3D%25"},
      {"caf\xc3\xa9 \t", "caf\xc3\xa9 \t"},  // UTF-8 and blanks are kept as they are
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Aad("l").field("f", c.value).text(),
              std::string("tamblorix/aad/v1.0|l|f=") + c.written)
        << c.value;
  }
  EXPECT_EQ(Aad("a|b=c%").field("n|=", "v").text(), "tamblorix/aad/v1.0|a%7Cb%3Dc%25|n%7C%3D=v");
}

TEST(Aad, EscapingKeepsDistinctFieldListsDistinct) {
  // Without escaping both would read "|a=b|c=d".
  EXPECT_NE(Aad("l").field("a", "b|c=d").text(), Aad("l").field("a", "b").field("c", "d").text());
  // Order is part of the text, so a caller has to add the fields in the same order when sealing
  // and when opening.
  EXPECT_NE(Aad("l").field("a", "b").field("c", "d").text(),
            Aad("l").field("c", "d").field("a", "b").text());
}

// Called on a named object, field() returns an extended copy, so one base can serve several
// contexts.
TEST(Aad, FieldOnAnLvalueLeavesItUnchanged) {
  const Aad base("l");
  const Aad longer = base.field("x", "1");
  EXPECT_EQ(base.text(), "tamblorix/aad/v1.0|l");
  EXPECT_EQ(longer.text(), "tamblorix/aad/v1.0|l|x=1");
}

}  // namespace
}  // namespace tamblorix::crypto::aad
