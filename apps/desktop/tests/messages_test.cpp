#include "tamblorix/app/messages.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tamblorix/contracts/error.hpp"

namespace tamblorix::app::messages {
namespace {

using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::error::kErrorKindCount;

std::string_view code_of(std::size_t kind) { return DriveError(static_cast<ErrorKind>(kind)).code(); }

// The table covers every error code the core can send: each kind has its own row with a message
// and an action, and no row names a code the core does not have.
TEST(Messages, EveryKindOfTheCatalogueHasItsOwnWords) {
  ASSERT_FALSE(rows().empty()) << "the embedded table did not parse";
  std::set<std::string_view> codes;
  for (std::size_t kind = 0; kind < kErrorKindCount; ++kind) {
    codes.insert(code_of(kind));
    std::size_t own = 0;
    for (const Row& row : rows()) {
      if (row.code == code_of(kind) && row.detail.empty()) {
        ++own;
        EXPECT_FALSE(row.action.empty()) << row.code;
      }
    }
    EXPECT_EQ(own, 1u) << code_of(kind);
  }
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const Row& row : rows()) {
    EXPECT_TRUE(codes.contains(row.code)) << "unknown code " << row.code;
    EXPECT_TRUE(seen.emplace(row.code, row.detail).second)
        << "two rows for " << row.code << " " << row.detail;
    // Sentences the user reads: they begin with a capital and end with a full stop.
    ASSERT_FALSE(row.message.empty()) << row.code << " " << row.detail;
    EXPECT_TRUE(row.message.back() == '.') << row.message;
    EXPECT_FALSE(row.message.front() >= 'a' && row.message.front() <= 'z') << row.message;
    EXPECT_TRUE(row.action.empty() || row.action.back() == '.') << row.action;
    // A detail row is an internal code: lower-case area and reason joined by colons.
    for (const char c : row.detail) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == ':')
          << row.detail;
    }
  }
}

TEST(Messages, WordsAreFoundByCodeAndDetail) {
  struct Case {
    const char* code;
    const char* detail;
    const char* message;
    const char* action;
  };
  const Case cases[] = {
      // The exact pair.
      {"unsupported_file_operation", "move:cycle",
       "A folder cannot be moved into itself or one of its folders.",
       "Choose a destination outside the folder."},
      // A detail with more after a colon finds the row of its leading part...
      {"internal", "export:create:not_found", "The folder to export into does not exist.",
       "Choose an existing folder."},
      {"invalid_input", "provider:missing_config_field:root",
       "Enter the folder where the encrypted files go.", "Fill in the root path."},
      {"invalid_input", "provider:missing_config_field:region",
       "A required setting of the provider is empty.", "Fill in every field."},
      {"network_denied", "network_denied: webdav endpoint must use https",
       "This address is not allowed: the connection was not made.",
       "Use an https address. Plain http works only to this computer, with the development switch "
       "on."},
      // ...but only at a colon: "move:cycles" is another code.
      {"unsupported_file_operation", "move:cycles", "This operation is not possible here.",
       "This operation cannot be applied here."},
      // The same detail under another code is not this row.
      {"internal", "move:cycle", "Something went wrong inside the app.",
       "Try again; if it keeps happening, the log has the details under the reference shown."},
      // No detail, and an unknown one: the code's own words.
      {"drive_locked", "", "The drive is locked.", "Unlock the drive and try again."},
      {"invalid_input", "nothing:known", "The input was not accepted.",
       "Correct the input and try again."},
      {"keyring_unavailable", "keyring:write",
       "The system keyring is not available, so provider settings cannot be stored or read.",
       "Start a keyring service such as GNOME Keyring in your session, then try again."},
  };
  for (const Case& c : cases) {
    const Words words = words_for(c.code, c.detail);
    EXPECT_EQ(words.message, c.message) << c.code << " " << c.detail;
    EXPECT_EQ(words.action, c.action) << c.code << " " << c.detail;
  }
  EXPECT_EQ(words_for("no_such_code", "").message, "");
}

}  // namespace
}  // namespace tamblorix::app::messages
