/*
 * Runs the import, export, version and search commands against an open drive and checks both their
 * JSON answers and the traces they leave. A test writes source files to disk, sends a command
 * through the harness, then reads the catalogue by SQL, the recorded events or the object files to
 * see what really changed. Some states that no command here produces, such as a deleted version or
 * a provider, are written into the catalogue under the session lock first. The last but one test
 * builds a harness of its own, because it needs a runtime with a single worker.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "open_drive_commands.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"

namespace tamblorix::app::commands {
namespace {

using base::testing::read_file;
using contracts::ids::NodeId;
using contracts::ids::VersionId;
using nlohmann::json;
using testing::CommandHarness;
using testing::OpenDriveCommands;
using testing::Reply;
using testing::TempDir;

// GoogleTest builds a new fixture for each test, so nodes, versions and queued transfers never
// carry over from one test to the next; within a test they add up, and several counts below depend
// on that.
class ContentCommands : public OpenDriveCommands {
 protected:
  // Imports one file into the root; the new node's object.
  json import_one(const std::filesystem::path& path) {
    // The import is asked to confirm one file, then the node is fetched by searching for its whole
    // file name. The first match is returned, so a test should give a name that no other live node
    // has, in upper or lower case, or it may get the wrong node.
    EXPECT_EQ(ok("nodes_import", {{"sourcePaths", {path.string()}}})["imported"], 1);
    for (const auto& node : ok("search_query", {{"query", path.filename().string()}})) return node;
    ADD_FAILURE() << "imported file not found";
    return json();
  }

  // Every regular file of the drive's object store.
  std::vector<std::filesystem::path> stored_objects() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.path())) {
      // The text is looked for anywhere in the folder part of the path, so files in subfolders of
      // the object store count too, while the catalogue's own files outside it do not. The
      // iterator promises no order: pair objects with saved bytes by position within one returned
      // list, not across two calls.
      if (entry.is_regular_file() &&
          entry.path().parent_path().string().find("/objects") != std::string::npos) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
};

TEST_F(ContentCommands, AnImportCountsEveryPathOnceAndSendsOneStatus) {
  const auto good = source("a.txt", "alpha");
  const auto bad_name = source(" leading.txt", "refused by the name rules");
  // Setting up the drive may have sent status events already, so the test compares against this
  // count instead of expecting exactly one.
  const auto status_before = harness_.events_named(events::kSyncStatus);

  // One path of each kind: a regular file, a file whose name starts with a space, and a folder.
  // The two bad ones are counted as failures without stopping the good one, hence 1 imported and 2
  // failed.
  const auto result =
      ok("nodes_import",
         {{"sourcePaths", {good.string(), bad_name.string(), files_.path().string()}}});
  EXPECT_EQ(result["imported"], 1);
  EXPECT_EQ(result["failed"], 2);
  EXPECT_EQ(result["failures"].size(), 2u);
  ASSERT_EQ(result["nodeIds"].size(), 1u);
  EXPECT_EQ(harness_.events_named(events::kSyncStatus), status_before + 1);
  EXPECT_EQ(names(ok("nodes_list")), std::vector<std::string>{"a.txt"});
  // Its node and first version were journalled with it.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sync_journal WHERE operation_type IN "
                  "('node_created', 'version_added')"),
            2);

  // A parent that is a file, or no node at all, fails every file rather than the command.
  const auto file_id = ok("nodes_list")["entries"][0]["id"];
  // The first parent is a real node of the wrong kind, the second a well-formed id that no node
  // has. Both still give an ordinary result with a failure count, unlike the malformed id "x"
  // further down, which makes the command itself an error.
  for (const json& parent : {file_id, json(NodeId::generate().to_string())}) {
    const auto into = ok("nodes_import", {{"parentId", parent}, {"sourcePaths", {good.string()}}});
    EXPECT_EQ(into["imported"], 0);
    EXPECT_EQ(into["failed"], 1);
    EXPECT_EQ(into["nodeIds"], json::array());
  }

  // Argument failures come before anything is imported.
  EXPECT_EQ(call("nodes_import", {{"sourcePaths", {good.string(), "relative/b.txt"}}}).error(),
            "invalid_input import:source_not_absolute");
  // This path is absolute but steps through "..", and it gets the same detail as a relative one.
  EXPECT_EQ(call("nodes_import", {{"sourcePaths", {"/tmp/../etc/passwd"}}}).error(),
            "invalid_input import:source_not_absolute");
  EXPECT_EQ(call("nodes_import", {{"sourcePaths", json::array()}}).error(),
            "invalid_input selection:empty");
  EXPECT_EQ(call("nodes_import", {{"parentId", "x"}, {"sourcePaths", {good.string()}}}).error(),
            "invalid_input node_id:invalid");
  // The good file stood first in the mixed list above, so a second a.txt here would show that
  // files were imported before all the arguments had been checked.
  EXPECT_EQ(names(ok("nodes_list")), std::vector<std::string>{"a.txt"});

  // Locked: only a usable name reaches the drive.
  ASSERT_TRUE(ok("drive_lock").is_null());
  // Neither path can be imported whatever the state of the drive, so the command still answers
  // with two failures while locked. As soon as one path has a usable name, as in the next call,
  // the whole command answers drive_locked and no per-file list is given.
  const auto locked = ok("nodes_import", {{"sourcePaths", {bad_name.string(), "/"}}});
  EXPECT_EQ(locked["imported"], 0);
  EXPECT_EQ(locked["failed"], 2);
  EXPECT_EQ(locked["nodeIds"], json::array());
  EXPECT_EQ(call("nodes_import", {{"sourcePaths", {bad_name.string(), good.string()}}}).error(),
            "drive_locked");
}

// Twenty files of which five have names Linux allows and the drive refuses, and a folder: the
// answer names each file left out, in the order given, with its reason in words; the others are
// imported. A user who deletes the originals afterwards knows which were not taken in.
TEST_F(ContentCommands, AnImportNamesEveryFileItLeavesOutWithItsReason) {
  std::vector<std::string> paths;
  struct Refused {
    std::string name;
    std::string detail;
    std::string message;
  };
  const std::vector<Refused> refused = {
      {" leading.txt", "name:outer_white_space", "A name cannot begin or end with a space."},
      {"trailing.txt ", "name:outer_white_space", "A name cannot begin or end with a space."},
      {"back\\slash.txt", "name:separator", "A name cannot contain “/” or “\\”."},
      {"tab\tname.txt", "name:control_character",
       "A name cannot contain control characters such as tabs or line breaks."},
      {"line\nbreak.txt", "name:control_character",
       "A name cannot contain control characters such as tabs or line breaks."},
  };
  // Maps a path to its expected refusal. The pointers refer to elements of the constant vector
  // above, which is never resized, so they stay valid.
  std::map<std::string, const Refused*> expected;
  for (int i = 0; i < 20; ++i) {
    // Picks i = 1, 5, 9, 13 and 17, and i / 4 then gives 0 to 4, one refused name each. For i = 9
    // the remainder is 1 and 9 / 4 is 2, which is the name with the backslash. The other 15 files
    // get plain names.
    const bool bad = i % 4 == 1;
    const std::string name = bad ? refused[i / 4].name : "file" + std::to_string(i) + ".txt";
    paths.push_back(source(name, "contents " + std::to_string(i)).string());
    if (bad) expected[paths.back()] = &refused[i / 4];
  }
  paths.push_back(files_.path().string());  // a folder

  const auto result = ok("nodes_import", {{"sourcePaths", paths}});
  EXPECT_EQ(result["imported"], 15);
  EXPECT_EQ(result["failed"], 6);
  const json& failures = result["failures"];
  ASSERT_EQ(failures.size(), 6u) << result;
  // Holds the position of the previous failure counted from one, so that 0 can mean none yet. The
  // positions run 2, 6, 10, 14, 18, and a repeated or swapped failure would break the strict
  // comparison.
  std::size_t last = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const json& failure = failures[i];
    const auto path = failure["path"].get<std::string>();
    ASSERT_TRUE(expected.contains(path)) << path;
    EXPECT_EQ(failure["code"], "invalid_input") << path;
    EXPECT_EQ(failure["detail"], expected[path]->detail) << path;
    EXPECT_EQ(failure["message"], expected[path]->message) << path;
    const auto at = std::ranges::find(paths, path) - paths.begin();
    EXPECT_GT(static_cast<std::size_t>(at) + 1, last) << "in the order given";
    last = static_cast<std::size_t>(at) + 1;
  }
  // The folder was given last, so it is the sixth failure. The whole object is compared, so an
  // extra or missing key fails the test as well. The path goes through dump() to be quoted and
  // escaped as JSON text.
  EXPECT_EQ(failures[5], json::parse(R"({"path":)" + json(files_.path().string()).dump() +
                                     R"(,"code":"unsupported_file_operation",)"
                                     R"("detail":"import:not_a_regular_file","message":)"
                                     R"("Folders and special files are not imported; only )"
                                     R"(regular files are."})"));
  EXPECT_EQ(names(ok("nodes_list")).size(), 15u);
}

TEST_F(ContentCommands, UploadsAreQueuedOnlyWithAPrimaryProviderAndSyncingOn) {
  // Three chunks and a manifest: four objects to upload.
  const auto big = source("big.bin", std::string(2 * core::import::kChunkSize + 1, 'x'));
  const auto provider = contracts::ids::ProviderId::generate();
  harness_.with_slot([&](state::SessionSlot& slot) {
    EXPECT_TRUE(core::db::insert_provider(
        slot->catalogue, core::db::ProviderRow{.id = provider, .drive_id = slot->id}));
  });
  // The provider's row is already in the catalogue from here on, but the provider itself is loaded
  // later. This lets the first two cases run with a known provider that is not loaded, and they
  // must queue nothing.
  const auto load_provider = [&] {
    harness_.app().with_providers([&](state::ProviderMap& loaded) {
      loaded.emplace(provider.to_string(),
                     std::make_shared<provider_api::testing::MemoryProvider>());
    });
  };
  const auto uploads = "SELECT COUNT(*) FROM transfers WHERE direction = 'upload'";

  // Syncing switched on with a primary provider queues what was imported before; from then on
  // each import queues its own in its commit.
  const struct {
    bool provider_loaded;
    bool sync_on;
    std::int64_t queued_by_switch;
    // The cases share one drive and run in order, so their files pile up. By the last case three
    // files have been imported without uploads: switching syncing on queues 3 × 4 = 12, and the
    // fourth import adds its own 4. Reordering the cases changes these numbers.
    std::int64_t queued_by_import;
  } cases[] = {{false, false, 0, 0}, {false, true, 0, 0}, {true, false, 0, 0}, {true, true, 12, 4}};
  for (const auto& c : cases) {
    if (c.provider_loaded) load_provider();
    // Counting once before the switch and again after it keeps what the setting queued apart from
    // what the import queued.
    const auto before_switch = query(uploads);
    ASSERT_TRUE(call("settings_set", {{"syncEnabled", c.sync_on}}).ok());
    const auto before = query(uploads);
    EXPECT_EQ(before - before_switch, c.queued_by_switch);
    EXPECT_EQ(ok("nodes_import", {{"sourcePaths", {big.string()}}})["imported"], 1);
    EXPECT_EQ(query(uploads) - before, c.queued_by_import)
        << "provider " << c.provider_loaded << " sync " << c.sync_on;
  }
  // Each of the four files: two full chunks, a short one and the manifest.
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers WHERE priority = 0 AND status = 'queued' AND "
                  "bytes_total = " +
                  std::to_string(core::import::kSealedChunkSize)),
            8);
  const auto last_status = harness_.sink().recorded().back();
  EXPECT_EQ(last_status.name, events::kSyncStatus);
  // 12 queued by the switch and 4 by the last import. The import sends its status after queueing,
  // so the last recorded event already includes them.
  EXPECT_EQ(last_status.payload["pendingUploads"], 16);
}

TEST_F(ContentCommands, ExportKeepsTheExistingFileUntilTheNewOneIsComplete) {
  const std::string contents = "contents of the exported file";
  const auto node = import_one(source("doc.txt", contents));
  const TempDir out;
  const auto target = out.path() / "doc.txt";
  const auto to = [&](const std::filesystem::path& path, bool overwrite) {
    return call("nodes_export",
                {{"nodeId", node["id"]}, {"destPath", path.string()}, {"overwrite", overwrite}});
  };

  ASSERT_TRUE(to(target, false).ok());
  EXPECT_EQ(read_file(target), contents);
  base::testing::write_file(target, "the user's own file");
  // The same call succeeded a moment ago while the target was absent, so the existing file is the
  // reason for this refusal.
  const Reply refused = to(target, false);
  EXPECT_EQ(refused.error(), "unsupported_file_operation export:destination_exists");
  EXPECT_EQ(refused.body["message"], "A file with that name already exists at the destination.");
  EXPECT_EQ(read_file(target), "the user's own file");

  // Damaged content fails the export before the destination is touched.
  const auto objects = stored_objects();
  ASSERT_FALSE(objects.empty());
  std::vector<std::string> kept;
  for (const auto& object : objects) {
    kept.push_back(read_file(object));
    std::string damaged = kept.back();
    // Flipping one bit in the middle always changes the byte and keeps the file's length, so the
    // damage must be noticed from the content and not from the size. Every object is damaged, so
    // it does not matter which ones the export reads.
    damaged[damaged.size() / 2] ^= 0x01;
    base::testing::write_file(object, damaged);
  }
  // Overwriting is allowed here, which leaves the damaged content as the cause of the failure.
  EXPECT_FALSE(to(target, true).ok());
  EXPECT_EQ(read_file(target), "the user's own file");
  // Also shows that the failed export left no partial or temporary file beside the target.
  EXPECT_EQ(base::testing::names_in(out.path()), std::set<std::string>{"doc.txt"});

  // The original bytes go back to the same paths by index, and the export that just failed now
  // succeeds, so the failure left nothing behind that blocks a later one.
  for (std::size_t i = 0; i < objects.size(); ++i) base::testing::write_file(objects[i], kept[i]);
  ASSERT_TRUE(to(target, true).ok());
  EXPECT_EQ(read_file(target), contents);

  EXPECT_EQ(to("relative.txt", true).error(), "invalid_input export:destination_not_absolute");
  EXPECT_EQ(call("nodes_export", {{"nodeId", folder("f")},
                                  {"destPath", (out.path() / "f").string()},
                                  {"overwrite", false}})
                .error(),
            "unsupported_file_operation export:not_a_file");
}

TEST_F(ContentCommands, VersionsListAndRestoreWhichRefusesADeletedVersion) {
  const auto node = import_one(source("v.txt", "first"));
  const auto first = VersionId::parse(node["currentVersionId"].get<std::string>()).value();
  const auto second = VersionId::generate();
  const auto third = VersionId::generate();
  // Two more versions of the same content: the second current, the third deleted, the first
  // made by this device.
  harness_.with_slot([&](state::SessionSlot& slot) {
    auto& db = slot->catalogue;
    // The first version's row serves as a template: the two new rows keep its content fields, so
    // no further objects are needed in the store.
    auto row = must(core::db::get_file_version(db, first), "version").value();
    // The old current mark is cleared before the second version is inserted with its own, so two
    // versions are never marked current at once.
    EXPECT_TRUE(
        db.execute("UPDATE file_versions SET is_current = 0, device_id = (SELECT id FROM "
                   "devices WHERE is_self = 1) WHERE id = ?1",
                   first));
    row.parent_version_id = first;
    // A freshly generated id matches no row of the devices table, which is why the listing has no
    // device name for versions 2 and 3.
    row.device_id = contracts::ids::DeviceId::generate();
    row.change_type = contracts::enums::ChangeType::kModified;
    for (const auto& [id, number, current] : {std::tuple{second, 2, true}, {third, 3, false}}) {
      row.id = id;
      row.version_number = number;
      row.is_current = current;
      // The version that is not current gets a deletion time, so number 2 is live and current and
      // number 3 is deleted.
      row.deleted_at = current ? std::nullopt : std::optional<std::int64_t>(1);
      EXPECT_TRUE(core::db::insert_file_version(db, row));
    }
    // Which version is current is recorded twice, as a flag on the version and as an id on the
    // node, and both have to agree before the commands run.
    EXPECT_TRUE(core::db::set_node_current_version(
        db, NodeId::parse(node["id"].get<std::string>()).value(), second, 1));
  });

  const auto listed = ok("versions_list", {{"nodeId", node["id"]}});
  // Deleted versions are listed too, with the highest number first: 3, 2, 1.
  ASSERT_EQ(listed.size(), 3U);
  EXPECT_EQ(listed[0]["versionNumber"], 3);
  EXPECT_EQ(listed[1]["isCurrent"], true);
  EXPECT_FALSE(listed[1].contains("deviceName"));  // a device this drive does not know
  EXPECT_TRUE(listed[2]["deviceName"].is_string());
  for (const auto& version : listed) EXPECT_FALSE(version.contains("comment"));

  const auto journalled = query("SELECT COUNT(*) FROM sync_journal");
  // The one imported file is the node this condition is meant to find. Both values are read after
  // the direct writes above, so later differences come from the commands alone.
  const auto revision = query("SELECT revision FROM nodes WHERE current_version_id IS NOT NULL");
  EXPECT_EQ(call("versions_restore", {{"versionId", third.to_string()}}).error(),
            "invalid_input version:deleted");
  EXPECT_EQ(call("versions_restore", {{"versionId", VersionId::generate().to_string()}}).error(),
            "invalid_input version:not_found");
  EXPECT_EQ(call("versions_restore", {{"versionId", "1234"}}).error(),
            "invalid_input version_id:invalid");
  EXPECT_EQ(query("SELECT revision FROM nodes WHERE current_version_id IS NOT NULL"), revision);

  // Restoring moves the current mark back to the existing version 1; no version 4 is made, and the
  // list keeps its order, so the mark is now on the last entry.
  const auto restored = ok("versions_restore", {{"versionId", first.to_string()}});
  EXPECT_EQ(restored["isCurrent"], true);
  EXPECT_EQ(restored["versionNumber"], 1);
  // The restore's answer leaves the device name out even though the listing above gives one for
  // this same version.
  EXPECT_FALSE(restored.contains("deviceName"));
  const auto after = ok("versions_list", {{"nodeId", node["id"]}});
  EXPECT_EQ(
      (std::vector<bool>{after[0]["isCurrent"], after[1]["isCurrent"], after[2]["isCurrent"]}),
      (std::vector<bool>{false, false, true}));
  EXPECT_EQ(query<std::string>("SELECT current_version_id FROM nodes WHERE current_version_id IS "
                               "NOT NULL"),
            first.to_string());
  EXPECT_EQ(query("SELECT revision FROM nodes WHERE current_version_id IS NOT NULL"), revision + 1);
  // The three refused restores and the successful one together add a single journal entry, so a
  // refusal journals nothing.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sync_journal"), journalled + 1);
  EXPECT_TRUE(ok("versions_list", {{"nodeId", NodeId::generate().to_string()}}).empty());
}

TEST_F(ContentCommands, SearchMatchesWholeNamesIgnoringCase) {
  import_one(source("REPORT.PDF", "pdf"));
  const std::string longest(255, 'n');
  folder(longest);
  folder("report.pdf.old");
  // Its name equals the imported file's when case is ignored, so it would appear in the first
  // case's result if trashed nodes were searched.
  const auto trashed = folder("Report.pdf");
  ASSERT_TRUE(ok("nodes_trash", {{"nodeIds", {trashed}}}).is_null());

  const struct {
    std::string query;
    std::vector<std::string> found;
  } cases[] = {
      {"report.pdf", {"REPORT.PDF"}},
      {" \t report.PDF\u3000\n", {"REPORT.PDF"}},  // Unicode white space around it is trimmed
      {"report", {}},
      {"REPORT.PDF.OLD", {"report.pdf.old"}},
      {longest, {longest}},
      {"  " + longest + "  ", {longest}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(ok("search_query", {{"query", c.query}})), c.found);
  EXPECT_EQ(call("search_query", {{"query", longest + "n"}}).error(),
            "invalid_input search:query_too_long");
}

TEST_F(ContentCommands, TheEmptyQueryAnswersTheLiveNodesOfAnUnlockedDriveNewestFirst) {
  const auto older = folder("older");
  // Placed inside the other folder, so the empty query has to reach nodes below the top level as
  // well.
  const auto newer = folder("newer", older);
  const auto gone = folder("gone");
  ASSERT_TRUE(ok("nodes_trash", {{"nodeIds", {gone}}}).is_null());
  // Fixed times make the order certain; it does not rest on what the harness's clock gave when the
  // folders were created.
  execute("UPDATE nodes SET updated_at = 100 WHERE id = '" + older + "'");
  execute("UPDATE nodes SET updated_at = 200 WHERE id = '" + newer + "'");
  // Blank is empty; the trashed node and the root folder are left out.
  const auto recent = names(ok("search_query", {{"query", ""}}));
  EXPECT_EQ(recent, (std::vector<std::string>{"newer", "older"}));
  EXPECT_EQ(names(ok("search_query", {{"query", " \u2003"}})), recent);

  // At most 200 nodes.
  harness_.with_slot([&](state::SessionSlot& slot) {
    const auto root = must(core::db::root_node_id(slot->catalogue, slot->id), "root");
    // With the two folders above there are now 202 live nodes below the root, two more than the
    // limit.
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(core::nodes::create_folder(slot->catalogue, *slot->session, root,
                                             "f" + std::to_string(i)));
    }
  });
  EXPECT_EQ(ok("search_query", {{"query", ""}}).size(), 200U);

  ASSERT_TRUE(ok("drive_lock").is_null());
  // A blank query on a locked drive is a normal empty answer, while a query with text needs the
  // drive open and gets an error.
  EXPECT_TRUE(ok("search_query", {{"query", "\t"}}).empty());
  EXPECT_EQ(call("search_query", {{"query", "older"}}).error(), "drive_locked");

  // No drive at all.
  const TempDir empty;
  CommandHarness fresh(empty.path(), table());
  const auto answer = fresh.call("search_query", {{"query", ""}});
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer.body.empty());
}

// Catalogue and file work runs on the blocking pool: a command that waits for the catalogue,
// which another connection holds for writing, leaves the runtime's only worker free to answer
// the others meanwhile, and goes on once the catalogue is free.
TEST(CommandBodies, WaitForTheCatalogueOffTheRuntimesWorker) {
  const TempDir data;
  // With one worker, a command body that blocked it would hold up every other answer, so the
  // second call below would be stuck too.
  CommandHarness harness(data.path(), table(), credentials::CredentialStore::in_memory(), 1);
  ASSERT_TRUE(harness.call("drive_create", {{"passphrase", testing::kDrivePassphrase}}).ok());
  const core::paths::DrivePaths paths(data.path());
  // A separate connection to the same database file, because SQLite's write lock is held against
  // other connections.
  auto other = must(core::db::Db::open(paths.drive_db(must(paths.discover_drives(), "drives")[0])),
                    "second connection");

  const std::vector<std::pair<std::string, json>> writers = {
      {"nodes_create_folder", {{"name", "waits"}, {"parentId", nullptr}}},
      {"settings_set", {{"trashRetentionDays", 7}}},
  };
  for (const auto& [name, args] : writers) {
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write
    // and leave the command nothing to wait for.
    ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
    auto waiting = harness.start(name, args);
    // Time for it to reach the catalogue and wait there (its wait lasts up to five seconds).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto rated = harness.call("passphrase_strength", {{"passphrase", "tumbling lantern"}});
    EXPECT_TRUE(rated.ok()) << rated.body;
    // A wait of zero seconds asks without blocking. It must still time out here, which shows that
    // the command really was waiting and that the strength rating overtook it.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << name << " was answered before the catalogue was free";

    // Frees the catalogue well inside the command's five-second wait. If the test held the lock
    // longer than that, the command could fail and the check for a good answer with it.
    ASSERT_TRUE(other.execute_batch("COMMIT"));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    const auto written = CommandHarness::reply_of(waiting.get());
    EXPECT_TRUE(written.ok()) << name << ": " << written.body;
  }
}

// An unlock clears what a killed import left in the store: object files that no row names, older
// than the last import that completed. The imported file's own objects stay.
TEST_F(ContentCommands, UnlockRemovesTheObjectsOfAKilledImport) {
  const auto node = import_one(source("kept.txt", "kept"));
  std::filesystem::path orphan;
  with_drive([&](state::Drive& drive) {
    // The store itself gives the path, so the file lies where a real object would, but its new id
    // is in no row of the catalogue.
    orphan = drive.store.object_path(contracts::ids::ObjectId::generate());
  });
  base::testing::write_file(orphan, "sealed bytes of a killed import");
  // The file has just been written, after the import of kept.txt completed. Without an earlier
  // date it would be too new to count as a leftover and would stay.
  base::testing::backdate(orphan);
  const auto before = stored_objects().size();

  ok("drive_lock");
  ok("drive_unlock", {{"passphrase", testing::kDrivePassphrase}});
  EXPECT_FALSE(std::filesystem::exists(orphan));
  // The earlier count includes the orphan, so exactly one file may be gone. It is checked right
  // after the unlock answers, so the clearing must be done by then.
  EXPECT_EQ(stored_objects().size(), before - 1);
  const auto out = files_.path() / "kept-out.txt";
  // Reading the file back in full shows that the objects left in the store are the ones it needs,
  // which the count alone would not.
  ok("nodes_export", {{"nodeId", node["id"]}, {"destPath", out.string()}, {"overwrite", false}});
  EXPECT_EQ(read_file(out), "kept");
}

}  // namespace
}  // namespace tamblorix::app::commands
