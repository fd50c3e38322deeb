/*
 * Runs the node commands by name against an open drive and checks their JSON answers or error
 * text. Most tests build folders through the commands themselves and then read the result back
 * with nodes_list, trash_list or nodes_path. Where a change has to be ruled out or counted, they
 * compare the number of rows in sync_journal before and after. Damage that no command can cause is
 * written straight into the nodes table. The last test compares the command table with a shared
 * list of names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "open_drive_commands.hpp"

namespace tamblorix::app::commands {
namespace {

using nlohmann::json;
using testing::OpenDriveCommands;

constexpr std::string_view kJournal = "SELECT COUNT(*) FROM sync_journal";

class NodeCommands : public OpenDriveCommands {};

TEST_F(NodeCommands, ASelectionStopsAtTheFirstFailureKeepingWhatWentBefore) {
  const auto first = folder("first");
  const auto third = folder("third");
  // root_id() leaves a folder named "probe" in the root, which is why it shows up in the listing
  // below. The call comes before the journal count, so its entry is not taken for one of the trash
  // command's.
  const auto root = root_id();
  const auto journalled = query(kJournal);

  // The root in the middle is refused. The node before it stays trashed, since nothing is rolled
  // back, and the one after it is never reached.
  const auto trashed = call("nodes_trash", {{"nodeIds", {first, root, third}}});
  EXPECT_EQ(trashed.error(), "unsupported_file_operation node:root_undeletable");
  EXPECT_EQ(names(ok("trash_list")), std::vector<std::string>{"first"});
  EXPECT_EQ(sorted_names(ok("nodes_list")), (std::vector<std::string>{"probe", "third"}));
  EXPECT_EQ(query(kJournal), journalled + 1);  // the first node's entry, and only that

  // A duplicate is processed twice: the second trash of the same node fails there.
  EXPECT_EQ(call("nodes_trash", {{"nodeIds", {third, third}}}).error(),
            "unsupported_file_operation node:already_trashed");
  // The first pass over the duplicated id did trash it, so it joins "first" in the trash although
  // the command failed.
  EXPECT_EQ(names(ok("trash_list")).size(), 2U);
}

TEST_F(NodeCommands, ABadSelectionChangesNothingAndTakesNoSession) {
  const auto a = folder("a");
  const auto b = folder("b");
  // b is trashed beforehand so that restore and permanent deletion would have something to act on
  // if they started before checking all ids.
  ASSERT_TRUE(ok("nodes_trash", {{"nodeIds", {b}}}).is_null());
  const auto journalled = query(kJournal);
  const auto activity = harness_.app().last_activity();
  harness_.clock().advance(30);

  // One id more than the limit of 10000. The ids are valid and identical, so the entries are
  // counted, not the distinct nodes.
  const std::vector<std::string> too_many(10'001, a);
  // Valid ids stand before the bad one in several rows: a command that parsed and acted id by id
  // would already have changed a node. "{" + b lacks its closing brace, so it does not count as
  // the accepted braced form.
  const struct {
    std::string_view command;
    json ids;
    std::string answer;
  } cases[] = {
      {"nodes_trash", {a, "not-a-uuid", a}, "invalid_input node_id:invalid"},
      {"nodes_move", {"", a}, "invalid_input node_id:invalid"},
      {"nodes_restore", {b, b, std::string(b) + " "}, "invalid_input node_id:invalid"},
      {"nodes_delete_permanent", {b, "{" + b}, "invalid_input node_id:invalid"},
      {"nodes_trash", json::array(), "invalid_input selection:empty"},
      {"nodes_trash", too_many, "invalid_input selection:too_large"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, {{"nodeIds", c.ids}}).error(), c.answer) << c.command;
  }
  EXPECT_EQ(names(ok("trash_list")), std::vector<std::string>{"b"});
  EXPECT_EQ(names(ok("nodes_list")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(query(kJournal), journalled);
  // trash_list and nodes_list above took the session; the refusals before them did not.
  EXPECT_EQ(harness_.app().last_activity(), activity + 30);
}

TEST_F(NodeCommands, TheTreeIsBuiltListedAndWalked) {
  const auto docs = folder("Docs");
  const auto sub = folder("Sub", docs);
  const auto file = source("notes.md", "# notes");
  ASSERT_EQ(ok("nodes_import", {{"parentId", sub}, {"sourcePaths", {file.string()}}})["imported"],
            1);
  const auto listed = ok("nodes_list", {{"parentId", sub}});
  ASSERT_EQ(listed["entries"].size(), 1U);
  EXPECT_EQ(listed["undecryptable"], 0);
  const auto& notes = listed["entries"][0];
  // "# notes" is 7 bytes.
  EXPECT_EQ(notes["sizeBytes"], 7);
  // A folder's rows carry what the folder view shows; the node's own answers carry the rest.
  for (const char* left_out : {"parentId", "createdAt", "currentVersionId", "mimeHint"}) {
    EXPECT_FALSE(notes.contains(left_out)) << left_out;
  }

  const auto path = ok("nodes_path", {{"nodeId", notes["id"]}});
  // The path includes both ends: the root folder, Docs, Sub and notes.md.
  ASSERT_EQ(path.size(), 4U);
  EXPECT_FALSE(path[0].contains("parentId"));  // the root folder first
  EXPECT_EQ(path[3]["mimeHint"], "text/plain");
  EXPECT_EQ(path[3]["parentId"], sub);
  // The root's own name is skipped in the comparison; only the names below it are checked.
  const auto chain = names(path);
  EXPECT_EQ(std::vector<std::string>(chain.begin() + 1, chain.end()),
            (std::vector<std::string>{"Docs", "Sub", "notes.md"}));
  EXPECT_EQ(ok("nodes_path", {{"nodeId", path[0]["id"]}}).size(), 1U);

  const auto renamed = ok("nodes_rename", {{"nodeId", sub}, {"name", "Sub 2"}});
  EXPECT_EQ(renamed["name"], "Sub 2");
  EXPECT_EQ(renamed["parentId"], docs);
  // An absent or null new parent is the root folder.
  ASSERT_TRUE(ok("nodes_move", {{"nodeIds", {sub}}, {"newParentId", nullptr}}).is_null());
  EXPECT_EQ(sorted_names(ok("nodes_list")), (std::vector<std::string>{"Docs", "Sub 2"}));
  // Docs now lies inside Sub 2, so the next move, Sub 2 into Docs, would close a loop and is
  // refused.
  EXPECT_EQ(call("nodes_move", {{"nodeIds", {docs}}, {"newParentId", sub}}).ok(), true);
  EXPECT_EQ(call("nodes_move", {{"nodeIds", {sub}}, {"newParentId", docs}}).error(),
            "unsupported_file_operation move:cycle");

  // An empty parent id is not the same as an absent one: it is parsed as an id and refused, and
  // does not fall back to the root folder.
  EXPECT_EQ(call("nodes_list", {{"parentId", ""}}).error(), "invalid_input node_id:invalid");
  EXPECT_EQ(call("nodes_create_folder", {{"name", "x"}, {"parentId", ""}}).error(),
            "invalid_input node_id:invalid");
  EXPECT_EQ(call("nodes_create_folder", {{"name", " leading"}}).error(),
            "invalid_input name:outer_white_space");
  // Both arguments are bad here, and the answer shows that the node id is checked before the name.
  EXPECT_EQ(call("nodes_rename", {{"nodeId", "x"}, {"name", " leading"}}).error(),
            "invalid_input node_id:invalid");
}

TEST_F(NodeCommands, FlagsTrashRestoreAndPermanentDeletion) {
  const auto a = folder("a");
  const auto b = folder("b", a);
  // The flag commands answer with the changed node, so its new state can be read without another
  // call.
  auto favourite = ok("nodes_set_favourite", {{"nodeId", a}, {"favourite", false}});
  EXPECT_EQ(favourite["favourite"], false);
  favourite = ok("nodes_set_favourite", {{"nodeId", a}, {"favourite", true}});
  EXPECT_EQ(favourite["favourite"], true);
  EXPECT_EQ(ok("nodes_set_pinned", {{"nodeId", a}, {"pinnedOffline", true}})["pinnedOffline"],
            true);
  EXPECT_EQ(call("nodes_set_pinned", {{"nodeId", contracts::ids::NodeId::generate().to_string()},
                                      {"pinnedOffline", true}})
                .error(),
            "invalid_input node:not_found");

  // Permanent deletion takes only nodes that are already in the trash.
  EXPECT_EQ(call("nodes_delete_permanent", {{"nodeIds", {a}}}).error(),
            "unsupported_file_operation permanent_delete:not_trashed");
  ASSERT_TRUE(ok("nodes_trash", {{"nodeIds", {a}}}).is_null());
  // Trashing a folder trashes its subtree; each node is listed.
  EXPECT_EQ(sorted_names(ok("trash_list")), (std::vector<std::string>{"a", "b"}));
  // Restoring the folder brings b back with it, although only a is named.
  ASSERT_TRUE(ok("nodes_restore", {{"nodeIds", {a}}}).is_null());
  EXPECT_TRUE(ok("trash_list").empty());
  EXPECT_EQ(names(ok("nodes_list", {{"parentId", a}})), std::vector<std::string>{"b"});
  ASSERT_TRUE(ok("nodes_trash", {{"nodeIds", {a}}}).is_null());
  ASSERT_TRUE(ok("nodes_delete_permanent", {{"nodeIds", {a}}}).is_null());
  EXPECT_TRUE(ok("trash_list").empty());
  // b went with its parent. It answers node:deleted and not node:not_found, so the deleted node is
  // still known to the drive.
  EXPECT_EQ(call("nodes_rename", {{"nodeId", b}, {"name", "c"}}).error(),
            "unsupported_file_operation node:deleted");
}

TEST_F(NodeCommands, ANodeWhoseNameDoesNotOpenIsLeftOutOfEveryList) {
  const auto kept = folder("kept");
  const auto damaged = folder("damaged");
  const auto trashed = folder("trashed");
  const auto damaged_trashed = folder("damaged and trashed");
  ASSERT_TRUE(ok("nodes_trash", {{"nodeIds", {trashed, damaged_trashed}}}).is_null());
  for (const auto& id : {damaged, damaged_trashed}) {
    // Overwrites the stored names directly, past the commands, with bytes that do not open as a
    // name. One damaged node is in the root folder and the other in the trash, so both kinds of
    // list are covered.
    execute("UPDATE nodes SET name_encrypted = zeroblob(60) WHERE id = '" + id + "'");
  }

  const auto listed = ok("nodes_list");
  EXPECT_EQ(names(listed), std::vector<std::string>{"kept"});
  // Only the damaged node in the listed folder is counted, not the one in the trash.
  EXPECT_EQ(listed["undecryptable"], 1);
  EXPECT_EQ(names(ok("trash_list")), std::vector<std::string>{"trashed"});
  // An empty query matches without regard to the name, so only the damage and the trash can
  // explain what is left out.
  EXPECT_EQ(names(ok("search_query", {{"query", ""}})), std::vector<std::string>{"kept"});
  // A path cannot leave out one of its nodes as a list can, so the whole call fails, and the
  // detail carries the id of the damaged node.
  EXPECT_EQ(call("nodes_path", {{"nodeId", damaged}}).error(),
            "drive_corrupt node:name_open:" + damaged);
  EXPECT_EQ(ok("nodes_path", {{"nodeId", kept}}).size(), 2U);
}

TEST_F(NodeCommands, ALockedDriveAnswersDriveLockedAfterTheArgumentChecks) {
  const auto a = folder("a");
  ASSERT_TRUE(ok("drive_lock").is_null());
  const std::string unknown = contracts::ids::NodeId::generate().to_string();
  // Arguments are checked first, then the session, then the node. The unknown id therefore answers
  // drive_locked and not node:not_found, while a malformed parent id or name is refused as invalid
  // input even on a locked drive.
  const struct {
    std::string_view command;
    json args;
    std::string answer;
  } cases[] = {
      {"nodes_list", json::object(), "drive_locked"},
      {"nodes_create_folder", {{"name", "b"}}, "drive_locked"},
      {"nodes_rename", {{"nodeId", a}, {"name", "b"}}, "drive_locked"},
      {"nodes_trash", {{"nodeIds", {a}}}, "drive_locked"},
      {"nodes_set_pinned", {{"nodeId", unknown}, {"pinnedOffline", true}}, "drive_locked"},
      {"nodes_path", {{"nodeId", a}}, "drive_locked"},
      {"trash_list", json::object(), "drive_locked"},
      // The new parent is parsed before the per-node check.
      {"nodes_move", {{"nodeIds", {a}}, {"newParentId", "bad"}}, "invalid_input node_id:invalid"},
      {"nodes_create_folder", {{"name", " b"}}, "invalid_input name:outer_white_space"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.answer) << c.command;
}

TEST_F(NodeCommands, EveryBuiltCommandIsOnTheSharedListInItsOrder) {
  std::vector<std::string> shared;
  std::ifstream in(std::string(TAMBLORIX_TEST_DATA_DIR) + "/command_names.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) shared.push_back(line);
  }
  // This number has to change together with the list. A file that cannot be opened gives 0 names
  // and stops the test here.
  ASSERT_EQ(shared.size(), 54U);
  // Each search starts just after the previous match. The table may therefore skip names but not
  // reorder them: against a, b, c the table a, c passes, while c, a fails because nothing follows
  // c.
  auto next = shared.begin();
  for (const auto& spec : table()) {
    const auto found = std::find(next, shared.end(), spec.name);
    // Must stop the test on a miss, since the iterator past the end cannot be advanced.
    ASSERT_NE(found, shared.end()) << spec.name << " is missing or out of order";
    next = std::next(found);
  }
}

}  // namespace
}  // namespace tamblorix::app::commands
