/*
 * Checks the helpers that command handlers use on their arguments and answers: parsing of ids,
 * limits on passphrases and selections, checks of paths and file names, and the objects built from
 * node rows. The first tests work on plain values, and most refusals go through expect_invalid,
 * which compares both the error kind and the detail text. The NodeRows tests need a drive: the
 * fixture opens one, imports files through the core, and the tests then alter rows or drop the
 * session to see what the row lookups answer.
 */
#include "tamblorix/app/handlers.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tamblorix/app/handlers/content.hpp"
#include "tamblorix/app/handlers/nodes.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/import.hpp"

namespace tamblorix::app::handlers {
namespace {

using contracts::error::ErrorKind;
using contracts::ids::NodeId;
using error::CmdResult;

// Checks a refusal completely: no value, the kind kInvalidInput and the exact detail. The ASSERT
// leaves only this helper, so error() is never read from a success, while the calling test goes on
// with its next case. The text in what tells the cases of a loop apart.
template <class T>
void expect_invalid(const CmdResult<T>& result, std::string_view detail, std::string_view what) {
  ASSERT_FALSE(result) << what;
  EXPECT_EQ(result.error().kind(), ErrorKind::kInvalidInput) << what;
  EXPECT_EQ(result.error().detail(), detail) << what;
}

TEST(ParseIds, AcceptsEveryStandardFormAndWritesLowercaseHyphenated) {
  // The text that to_string must give back for each accepted form: upper case, no hyphens, braces
  // and the urn prefix all lead to the same id.
  const std::string canonical = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
  for (const std::string& text : {canonical, std::string("6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F"),
                                  std::string("6f1c2d3e4a5b4c6d8e7f9a0b1c2d3e4f"),
                                  "{" + canonical + "}", "urn:uuid:" + canonical}) {
    const auto id = parse_node(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->to_string(), canonical) << text;
  }
  // Blanks are not trimmed on either side, and substr(1) leaves 35 characters, one digit short of
  // an id.
  for (const std::string& text : {" " + canonical, canonical.substr(1), std::string(""),
                                  canonical + " ", std::string("not-a-uuid")}) {
    expect_invalid(parse_node(text), "node_id:invalid", text);
  }
}

TEST(ParseIds, EachParserNamesItsArgument) {
  const std::string bad = "x";
  expect_invalid(parse_share(bad), "share_id:invalid", "share");
  expect_invalid(parse_device(bad), "device_id:invalid", "device");
  expect_invalid(parse_version(bad), "version_id:invalid", "version");
  expect_invalid(parse_conflict(bad), "conflict_id:invalid", "conflict");
  expect_invalid(parse_provider(bad), "provider_id:invalid", "provider");
  expect_invalid(parse_transfer(bad), "transfer_id:invalid", "transfer");
  // An id written by to_string parses again, which shows that the parser does not simply refuse
  // everything.
  EXPECT_TRUE(parse_transfer(contracts::ids::TransferId::generate().to_string()));
}

TEST(ParseIds, ListsKeepOrderAndFailAtTheFirstBadText) {
  const auto a = NodeId::generate();
  const auto b = NodeId::generate();
  // b goes in before a, so a result in the order of generation would not match.
  const std::vector<std::string> texts{b.to_string(), a.to_string()};
  EXPECT_EQ(parse_node_ids(texts), (std::vector<NodeId>{b, a}));
  // The valid id in front does not survive as a partial list: the whole result is an error. Both
  // bad texts would give the same detail, so the caller is not told which entry failed.
  const std::vector<std::string> broken{a.to_string(), "oops", "also bad"};
  expect_invalid(parse_node_ids(broken), "node_id:invalid", "list");
}

TEST(CheckPassphrase, CountsBytesNotCharacters) {
  struct Case {
    std::string passphrase;
    const char* detail;  // empty when accepted
  };
  // Both bounds are inclusive: 8 and 1024 bytes pass, 7 and 1025 do not. The three 4-byte
  // characters make 12 bytes and pass, although a count of characters would give 3 and refuse
  // them; the three 2-byte ones make 6 bytes and fail.
  const Case cases[] = {
      {std::string(7, 'a'), "passphrase:too_short"},
      {std::string(8, 'a'), ""},
      {std::string(1024, 'a'), ""},
      {std::string(1025, 'a'), "passphrase:too_long"},
      {"\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91", ""},  // three 4-byte characters
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "passphrase:too_short"},      // 3 characters, 6 bytes
  };
  for (const Case& c : cases) {
    const auto checked = check_passphrase(c.passphrase);
    // An empty detail marks an accepted case. Failure messages name a case by its size in bytes,
    // not by its text.
    if (*c.detail == '\0') {
      EXPECT_TRUE(checked) << c.passphrase.size();
    } else {
      expect_invalid(checked, c.detail, std::to_string(c.passphrase.size()));
    }
  }
}

TEST(CheckSelection, OneToTenThousand) {
  // The check takes only the number of selected items, so the limits can be tested without
  // building lists.
  expect_invalid(check_selection(0), "selection:empty", "0");
  EXPECT_TRUE(check_selection(1));
  EXPECT_TRUE(check_selection(10000));
  expect_invalid(check_selection(10001), "selection:too_large", "10001");
}

TEST(RequireAbsolute, AbsoluteWithoutParentComponents) {
  // A ".." component is refused wherever it stands, even in "/Users/a/../b.txt", which is
  // absolute. " /a" begins with a blank and not with a slash, so it counts as relative.
  for (const char* refused :
       {"docs/file.txt", "", "/Users/a/../b.txt", "/..", "..", "/a/..", " /a", "./a"}) {
    expect_invalid(require_absolute(refused, "export:destination_not_absolute"),
                   "export:destination_not_absolute", refused);
  }
  // Only a whole component equal to ".." is refused: "..b" and "b.." are ordinary names, and a
  // single "." is let through. The caller supplies the detail for a refusal, which lets import and
  // export share the check under their own codes.
  for (const char* accepted : {"/Users/a/./b.txt", "/", "/a/..b", "/a/b../c", "//a"}) {
    const auto path = require_absolute(accepted, "import:source_not_absolute");
    ASSERT_TRUE(path) << accepted;
    // native() compares the stored text. Comparing two path objects goes component by component
    // and would not notice "//a" being shortened to "/a".
    EXPECT_EQ(path->native(), accepted) << "the path is not normalised";
  }
}

TEST(MimeHint, ByLastExtensionIgnoringAsciiCase) {
  struct Case {
    const char* name;
    const char* hint;  // null: none
  };
  // Only what follows the last dot counts, so "archive.tar.gz" is looked up as gz. A leading dot
  // alone, as in ".profile", starts no extension, and "photo.jpg." has an empty one. The hints are
  // coarse: docx gives application/msword and md gives text/plain, so they do not identify an
  // exact format.
  const Case cases[] = {
      {"Photo.JPG", "image/jpeg"},
      {"archive.tar.gz", "application/gzip"},
      {"notes.md", "text/plain"},
      {"report.docx", "application/msword"},
      {"sheet.XLSX", "application/vnd.ms-excel"},
      {"slides.pptx", "application/vnd.ms-powerpoint"},
      {"icon.svg", "image/svg+xml"},
      {"clip.m4v", "video/mp4"},
      {"a.b.c.Json", "application/json"},
      {"Folder.pdf", "application/pdf"},
      {".profile", nullptr},
      {"README", nullptr},
      {"trailing.", nullptr},
      {"file.markdown", nullptr},
      {"photo.jpg.", nullptr},
      {"..", nullptr},
      {"", nullptr},
      {"photo.j\xC3\xA9g", nullptr},
  };
  for (const Case& c : cases) {
    const auto hint = mime_hint(c.name);
    if (c.hint == nullptr) {
      EXPECT_FALSE(hint) << c.name << " gave " << hint.value_or("");
    } else {
      EXPECT_EQ(hint, std::optional<std::string_view>(c.hint)) << c.name;
    }
  }
}

TEST(FileNameOf, TheLastComponentWhenItIsAValidNameElseWhyNot) {
  // A trailing slash or "/." does not hide the name: the component before it is taken.
  EXPECT_EQ(content::file_name_of("/tmp/").value(), "tmp");
  EXPECT_EQ(content::file_name_of("/home/a/b.txt").value(), "b.txt");
  EXPECT_EQ(content::file_name_of("/home/a/b.txt/.").value(), "b.txt");
  EXPECT_EQ(content::file_name_of("/home/a/caf\xC3\xA9").value(), "caf\xC3\xA9");
  // There are two groups of refusals. The first three paths have no usable last component; the
  // others have one that breaks a naming rule, and the detail names that rule. A backslash is
  // legal in a Linux file name but counts as a separator here, and the byte 0xFF cannot occur in
  // UTF-8.
  const std::pair<const char*, const char*> refused[] = {
      {"/", "import:no_file_name"},
      {"", "import:no_file_name"},
      {"/home/..", "import:no_file_name"},
      {"/home/a/ leading-blank", "name:outer_white_space"},
      {"/home/a/back\\slash", "name:separator"},
      {"/home/a/tab\tname", "name:control_character"},
      {"/home/a/bad\xFF", "name:not_utf8"},
  };
  for (const auto& [path, reason] : refused) {
    const auto name = content::file_name_of(path);
    ASSERT_FALSE(name) << path;
    EXPECT_EQ(name.error().kind(), contracts::error::ErrorKind::kInvalidInput) << path;
    EXPECT_EQ(name.error().detail(), reason) << path;
  }
}

TEST(NodeDto, FromAListedEntry) {
  // A root has no parent, size or version, and these must stay absent in the object instead of
  // turning into zero or an empty id.
  const core::nodes::NodeEntry root{.id = NodeId::generate(),
                                    .node_type = contracts::enums::NodeType::kFolder,
                                    .name = "/",
                                    .created_at = 1,
                                    .updated_at = 2};
  const auto folder = node_dto(root);
  EXPECT_FALSE(folder.parent_id);
  EXPECT_FALSE(folder.size_bytes);
  EXPECT_FALSE(folder.current_version_id);
  EXPECT_FALSE(folder.mime_hint);
  EXPECT_EQ(folder.updated_at, 2);

  const core::nodes::NodeEntry file{.id = NodeId::generate(),
                                    .parent_id = root.id,
                                    .node_type = contracts::enums::NodeType::kFile,
                                    .name = "clip.MOV",
                                    .favourite = true,
                                    .pinned_offline = true,
                                    .sync_state = contracts::enums::SyncState::kQueued,
                                    .current_version_id = contracts::ids::VersionId::generate(),
                                    .size_bytes = 77};
  // Comparing whole objects also catches a field that is set when it should not be. mime_hint has
  // no source field in the entry: it follows from the extension of "clip.MOV".
  EXPECT_EQ(node_dto(file), (dto::NodeDto{.id = file.id,
                                          .parent_id = root.id,
                                          .node_type = contracts::enums::NodeType::kFile,
                                          .name = "clip.MOV",
                                          .size_bytes = 77,
                                          .favourite = true,
                                          .pinned_offline = true,
                                          .sync_state = contracts::enums::SyncState::kQueued,
                                          .current_version_id = file.current_version_id,
                                          .mime_hint = "video/quicktime"}));
}

// Node rows of a real, unlocked drive.
class NodeRows : public ::testing::Test {
 protected:
  NodeRows() : drive_(folder_.open_unlocked()) {
    root_ = must(core::db::root_node_id(drive_.catalogue, drive_.id), "finding the root");
  }

  // Dereferences the session, so it must not be called once a test has reset it.
  const core::lifecycle::DriveSession& session() { return *drive_.session; }

  // Writes a source file and imports it into the root folder. The name serves both as the file
  // name on disk and as the node's name.
  NodeId import(std::string_view name, std::string_view contents) {
    const auto source = sources_ / std::string(name);
    core::testing::write_file(source, contents);
    return must(core::import::import_file(drive_.catalogue, session(), drive_.store, root_, source,
                                          name),
                "importing a file")
        .node_id;
  }

  // The order of these members matters: drive_ is opened from folder_, so folder_ must be declared
  // first. Destruction runs the other way, which ends drive_ before the two folders.
  testing::DriveFolder folder_;
  testing::TempDir sources_;
  state::Drive drive_;
  NodeId root_;
};

TEST_F(NodeRows, ReloadBuildsTheObjectFromTheRow) {
  const auto file = import("Song.FLAC", "twelve bytes");
  const auto folder = must(core::nodes::create_folder(drive_.catalogue, session(), root_, "Music"),
                           "creating a folder");

  const auto song = nodes::reload_dto(drive_, file);
  ASSERT_TRUE(song) << song.error().detail();
  EXPECT_EQ(song->name, "Song.FLAC");
  EXPECT_EQ(song->parent_id, root_);
  // "twelve bytes" is 12 characters long, blank included.
  EXPECT_EQ(song->size_bytes, 12);
  EXPECT_TRUE(song->current_version_id);
  EXPECT_EQ(song->mime_hint, "audio/flac");

  const auto music = nodes::reload_dto(drive_, folder);
  ASSERT_TRUE(music);
  EXPECT_EQ(music->node_type, contracts::enums::NodeType::kFolder);
  EXPECT_FALSE(music->size_bytes);
  EXPECT_FALSE(music->current_version_id);
  EXPECT_FALSE(music->mime_hint);

  const auto root = nodes::reload_dto(drive_, root_);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->parent_id);
}

TEST_F(NodeRows, AMissingCurrentVersionRowLeavesTheSizeOut) {
  const auto file = import("a.txt", "abc");
  // A well-formed version id for which no row exists. The size belongs to the version row, so the
  // object keeps the id and merely lacks a size; the lookup does not fail.
  const auto dangling = contracts::ids::VersionId::generate();
  ASSERT_TRUE(core::db::set_node_current_version(drive_.catalogue, file, dangling, 5));
  const auto dto = nodes::reload_dto(drive_, file);
  ASSERT_TRUE(dto) << dto.error().detail();
  EXPECT_FALSE(dto->size_bytes);
  EXPECT_EQ(dto->current_version_id, dangling);
}

TEST_F(NodeRows, ANodeOfAnotherDriveIsNotFoundLikeAnUnknownOne) {
  core::db::DriveRow other{
      .id = contracts::ids::DriveId::generate(), .created_at = 1, .updated_at = 1};
  ASSERT_TRUE(core::db::insert_drive(drive_.catalogue, other));
  // This row sits in the same catalogue under another drive's id, so a lookup by node id alone
  // would find it.
  const auto foreign =
      core::testing::node_row(other.id, std::nullopt, contracts::enums::NodeType::kFolder);
  ASSERT_TRUE(core::db::insert_node(drive_.catalogue, foreign));

  // Both cases give the same answer, so a caller cannot learn that the id exists in another drive.
  expect_invalid(nodes::require_row(drive_, foreign.id), "node:not_found", "foreign");
  expect_invalid(nodes::require_row(drive_, NodeId::generate()), "node:not_found", "unknown");
  EXPECT_TRUE(nodes::require_row(drive_, root_));
}

TEST_F(NodeRows, OnALockedDriveAKnownNodeIsLockedAndAnUnknownOneNotFound) {
  // Dropping the session locks the drive while its catalogue stays readable. The row is looked up
  // before the session is needed, which is why an unknown id still answers node:not_found.
  drive_.session.reset();
  const auto known = nodes::reload_dto(drive_, root_);
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error().kind(), ErrorKind::kDriveLocked);
  expect_invalid(nodes::reload_dto(drive_, NodeId::generate()), "node:not_found", "unknown");
}

TEST_F(NodeRows, ANameThatDoesNotOpenFailsTheObject) {
  // The row exists but its name cannot be opened. Unlike a missing version row, this fails the
  // whole object, with kDriveCorrupt and not kInvalidInput.
  const auto damaged = core::testing::node_row(drive_.id, root_, contracts::enums::NodeType::kFile);
  ASSERT_TRUE(core::db::insert_node(drive_.catalogue, damaged));
  const auto dto = nodes::reload_dto(drive_, damaged.id);
  ASSERT_FALSE(dto);
  EXPECT_EQ(dto.error().kind(), ErrorKind::kDriveCorrupt);
}

}  // namespace
}  // namespace tamblorix::app::handlers
