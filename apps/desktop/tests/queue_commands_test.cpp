// The transfer and conflict commands through the dispatcher, with uploads to a real local-folder
// provider run by the core's transfer pass.

#include <gtest/gtest.h>

#include <set>

#include "open_drive_fixture.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/transfer_pass.hpp"
#include "tamblorix/core/upload_queue.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::commands {
namespace {

using contracts::ids::NodeId;
using nlohmann::json;
using testing::OpenDrive;
using testing::Reply;

// Gives each test an open drive with one local-folder provider, plus the steps a transfer goes
// through: import queues it, drain runs it, listed shows what is still active and uploaded asks
// the provider itself.
class TransferCommands : public OpenDrive {
 protected:
  void SetUp() override {
    // The base has to set up first, because adding the provider goes through the harness and the
    // open drive.
    OpenDrive::SetUp();
    provider_ = add_local_id("Local");
  }

  // Imports a file of `bytes` bytes and queues its uploads (one chunk and the manifest).
  core::import::ImportedFile import(std::string_view name, std::size_t bytes) {
    const auto source = data_.path() / name;
    base::testing::write_file(source, std::string(bytes, 'x'));
    return with_drive([&](state::Drive& drive) {
      const auto root = must(core::db::root_node_id(drive.catalogue, drive.id), "root");
      auto file = must(core::import::import_file(drive.catalogue, *drive.session, drive.store, root,
                                                 source, name),
                       "import");
      const auto provider = must(contracts::ids::ProviderId::parse(provider_), "id");
      // The call looks at the whole drive but counts just what it newly queues. A second import
      // therefore still gives 2 and not 4, and uploads that were cancelled earlier are not queued
      // again.
      EXPECT_EQ(
          must(core::transfers::tx_queue_missing_uploads(drive.catalogue, drive.id, provider),
               "enqueue")
              .queued,
          2u);
      return file;
    });
  }

  // One transfer pass as a sync run makes it, with the application's providers and requests.
  core::transfers::DrainSummary drain() {
    // The handles are copied out first, so the pass does not run inside the with_providers
    // callback.
    core::transfers::Providers providers;
    harness_.app().with_providers(
        [&](state::ProviderMap& loaded) { providers.insert(loaded.begin(), loaded.end()); });
    return with_drive([&](state::Drive& drive) {
      // The registry is the one the application's commands use, and the time comes from the
      // harness clock, so it moves just when a test advances it. Progress goes to the harness
      // sink, where tests read it back as events.
      return must(
          core::transfers::drain_pass({.db = drive.catalogue,
                                       .providers = providers,
                                       .store = drive.store,
                                       .registry = harness_.app().transfer_controls(),
                                       .now = harness_.clock().now(),
                                       .progress = sync_glue::progress_sink(harness_.sink())}),
          "drain");
    });
  }

  // The transfers of the node's objects as the list shows them, by id.
  std::map<std::string, json> listed() {
    const Reply reply = harness_.call("transfers_list");
    // An ASSERT cannot be used here, since it returns without a value and this function has to
    // return the map.
    EXPECT_TRUE(reply.ok()) << reply.body;
    std::map<std::string, json> out;
    for (const auto& transfer : reply.body) out[transfer["id"]] = transfer;
    return out;
  }

  // Whether the provider holds the objects of every upload of the node.
  bool uploaded(const NodeId& node) {
    // Takes a copy of the handle to use after the callback ends. The lookup with at() throws if
    // the provider is not loaded.
    auto provider = harness_.app().with_providers(
        [&](state::ProviderMap& loaded) { return loaded.at(provider_); });
    return with_drive([&](state::Drive& drive) {
      // Starts true, so a node without objects would count as uploaded; the callers pass nodes
      // whose import queued two uploads. After the first object that is not found, the provider is
      // not asked again. Any error from head_object counts as not found.
      bool all = true;
      for (const auto& id : must(core::db::object_ids_for_node(drive.catalogue, node), "ids")) {
        const auto row = must(core::db::get_object(drive.catalogue, id), "object");
        all = all && testing::run(provider->head_object(core::keys::object(row->object_identifier)))
                         .has_value();
      }
      return all;
    });
  }

  // Kept as text because it is the key in the provider map; import parses it back to an id for the
  // queue.
  std::string provider_;
};

// Pause and cancel reach the pass through the catalogue and the requests; resume brings a
// paused transfer back, and Retry gives a failed one all its attempts again.
TEST_F(TransferCommands, PauseCancelResumeAndRetryAgainstALocalFolder) {
  const auto paused_file = import("paused.bin", 1000);
  const auto cancelled_file = import("cancelled.bin", 2000);
  const auto plain_file = import("plain.bin", 3000);
  auto transfers = listed();
  // Three files with a chunk and a manifest each.
  ASSERT_EQ(transfers.size(), 6u);
  // Each names its file and which part of it it moves.
  std::multiset<std::string> parts;
  for (const auto& [id, transfer] : transfers) {
    // Gives texts such as "paused.bin chunk 1/1": chunkIndex counts from 0, so 1 is added for
    // display. A manifest has no chunkIndex and gets no number. The multiset keeps duplicates, so
    // a part listed twice would be noticed.
    parts.insert(transfer["fileName"].get<std::string>() + " " + transfer["part"].get<std::string>() +
                 (transfer.contains("chunkIndex")
                      ? " " + std::to_string(transfer["chunkIndex"].get<int>() + 1) + "/" +
                            std::to_string(transfer["chunkCount"].get<int>())
                      : ""));
  }
  EXPECT_EQ(parts, (std::multiset<std::string>{"cancelled.bin chunk 1/1", "cancelled.bin manifest",
                                               "paused.bin chunk 1/1", "paused.bin manifest",
                                               "plain.bin chunk 1/1", "plain.bin manifest"}));
  // Groups the transfer ids by file while all six are still active. The cancelled ids are needed
  // again at the end of the test, when the list no longer shows them.
  std::map<std::string, std::vector<std::string>> by_node;
  with_drive([&](state::Drive& drive) {
    for (const auto& row : must(core::transfers::list_active(drive.catalogue, drive.id), "list")) {
      by_node[row.node_id->to_string()].push_back(row.id.to_string());
    }
  });
  for (const auto& id : by_node[paused_file.node_id.to_string()]) {
    ASSERT_TRUE(harness_.call("transfers_pause", {{"id", id}}).ok());
  }
  for (const auto& id : by_node[cancelled_file.node_id.to_string()]) {
    ASSERT_TRUE(harness_.call("transfers_cancel", {{"id", id}}).ok());
  }
  transfers = listed();
  EXPECT_EQ(transfers.size(), 4u);  // cancelled ones are no longer active
  for (const auto& id : by_node[paused_file.node_id.to_string()]) {
    EXPECT_EQ(transfers[id]["status"], "paused");
  }

  const auto summary = drain();
  // Of the six transfers, two are paused and two cancelled, which leaves the chunk and manifest of
  // plain.bin.
  EXPECT_EQ(summary.completed, 2u);
  EXPECT_TRUE(uploaded(plain_file.node_id));
  // The pass's reports reach the window as transfer events, ending complete with every byte.
  std::map<std::string, json> last_report;
  // Events are read in the order they were recorded and later ones overwrite earlier ones, so the
  // map ends with the final report of each transfer.
  for (const auto& event : harness_.sink().recorded()) {
    if (event.name == events::kTransferProgress) last_report[event.payload["id"]] = event.payload;
  }
  // Also shows that the paused and cancelled transfers sent no progress at all.
  ASSERT_EQ(last_report.size(), 2u);
  for (const auto& id : by_node[plain_file.node_id.to_string()]) {
    EXPECT_EQ(last_report[id]["status"], "complete");
    EXPECT_EQ(last_report[id]["bytesCompleted"], last_report[id]["bytesTotal"]);
    // Without this, a report of 0 out of 0 bytes would pass the comparison above.
    EXPECT_GT(last_report[id]["bytesTotal"].get<std::int64_t>(), 0);
  }
  EXPECT_FALSE(uploaded(paused_file.node_id));
  EXPECT_FALSE(uploaded(cancelled_file.node_id));

  for (const auto& id : by_node[paused_file.node_id.to_string()]) {
    ASSERT_TRUE(harness_.call("transfers_resume", {{"id", id}}).ok());
  }
  // Exactly the two resumed transfers: the cancelled ones are still in the catalogue's history but
  // the pass does not pick them up.
  EXPECT_EQ(drain().completed, 2u);
  EXPECT_TRUE(uploaded(paused_file.node_id));
  EXPECT_EQ(listed().size(), 0u);

  // A transfer that failed for good: Retry queues it as new and the next pass uploads it.
  const auto failed_file = import("failed.bin", 500);
  // The loop walks a snapshot of the list, so marking and resuming transfers inside it does not
  // disturb the iteration.
  for (const auto& [id, transfer] : listed()) {
    // The id is copied by name because it is a structured binding, which not every compiler lets a
    // lambda capture implicitly.
    with_drive([&, id = id](state::Drive& drive) {
      const auto transfer_id = must(contracts::ids::TransferId::parse(id), "id");
      // Puts the transfer into the failed state directly in the catalogue, so no provider has to
      // be made to fail.
      ASSERT_TRUE(core::transfers::tx_mark_failed(drive.catalogue, transfer_id,
                                                  "provider_unavailable", 8, 10));
    });
    // The same command serves paused and failed transfers. The checks below show what it does for
    // a failed one: the status is queued, the retry count is back to 0 and the error code is gone.
    ASSERT_TRUE(harness_.call("transfers_resume", {{"id", id}}).ok());
  }
  transfers = listed();
  ASSERT_EQ(transfers.size(), 2u);
  for (const auto& [id, transfer] : transfers) {
    EXPECT_EQ(transfer["status"], "queued");
    EXPECT_EQ(transfer["retryCount"], 0);
    EXPECT_FALSE(transfer.contains("lastErrorCode"));
  }
  EXPECT_EQ(drain().completed, 2u);
  EXPECT_TRUE(uploaded(failed_file.node_id));
  // A cancelled transfer stays cancelled.
  for (const auto& id : by_node[cancelled_file.node_id.to_string()]) {
    // The command succeeds on a cancelled transfer but changes nothing, as the empty list below
    // confirms.
    ASSERT_TRUE(harness_.call("transfers_resume", {{"id", id}}).ok());
  }
  EXPECT_EQ(listed().size(), 0u);
}

// The list is polled on a timer: it must not keep the drive awake; the changes are activity.
TEST_F(TransferCommands, ListingIsNotActivityButChangesAre) {
  import("a.bin", 10);
  // Taken after the import, so the two calls below are measured against it: 100 later the list
  // leaves the value as it was, and the pause then moves it to before + 100.
  const std::int64_t before = harness_.app().last_activity();
  harness_.clock().advance(100);
  ASSERT_TRUE(harness_.call("transfers_list").ok());
  EXPECT_EQ(harness_.app().last_activity(), before);
  // Either of the two uploads will do. The id is copied out because the returned map is gone at
  // the end of this statement.
  const std::string id = listed().begin()->first;
  ASSERT_TRUE(harness_.call("transfers_pause", {{"id", id}}).ok());
  EXPECT_EQ(harness_.app().last_activity(), before + 100);

  // Auto-lock still applies to the list.
  harness_.clock().advance(10'000);
  // The clock now stands 10,000 past the pause, which was the last activity. The list call does
  // not renew the session and is refused like any other command on a locked drive.
  EXPECT_EQ(harness_.call("transfers_list").error(), "drive_locked");
}

TEST_F(TransferCommands, BadIdsAreRefusedBeforeTheSession) {
  // Locking first makes the order of the checks visible: a malformed id is reported as such even
  // now, while a well-formed one gets as far as the session check and gives drive_locked.
  ASSERT_TRUE(harness_.call("drive_lock").ok());
  for (const char* command : {"transfers_pause", "transfers_resume", "transfers_cancel"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(harness_.call(command, {{"id", "abc"}}).error(), "invalid_input transfer_id:invalid");
    // This id is valid in form but belongs to no transfer, which does not matter because the lock
    // is reported first.
    EXPECT_EQ(harness_.call(command, {{"id", contracts::ids::TransferId::generate().to_string()}})
                  .error(),
              "drive_locked");
  }
}

class ConflictCommands : public OpenDrive {};

TEST_F(ConflictCommands, ListNamesNodesAndResolveRecordsOnlyTheDecision) {
  using contracts::enums::ConflictType;
  // With no conflicts the reply is an empty array, not null.
  EXPECT_EQ(harness_.call("conflicts_list").body, json::array());
  // Returns the ids as text, ready to compare with the JSON replies. The list is expected to give
  // the two conflicts in the order they are made here.
  const auto [named, unreadable] = with_drive([&](state::Drive& drive) {
    const auto root = must(core::db::root_node_id(drive.catalogue, drive.id), "root");
    const auto folder =
        must(core::nodes::create_folder(drive.catalogue, *drive.session, root, "Reports"), "mk");
    const auto version = contracts::ids::VersionId::generate();
    const auto first = must(sync::store_rows::insert_conflict(drive.catalogue, drive.id, folder,
                                                              ConflictType::kConcurrentEdit,
                                                              version, std::nullopt, 100),
                            "conflict");
    // A node whose sealed name no longer opens with the drive's keys.
    const auto damaged =
        must(core::nodes::create_folder(drive.catalogue, *drive.session, root, "Lost"), "mk");
    EXPECT_TRUE(drive.catalogue.execute(
        "UPDATE nodes SET name_encrypted = zeroblob(60) WHERE id = ?1", damaged));
    const auto second = must(sync::store_rows::insert_conflict(drive.catalogue, drive.id, damaged,
                                                               ConflictType::kDeleteVsEdit,
                                                               std::nullopt, std::nullopt, 200),
                             "conflict");
    return std::pair{first.to_string(), second.to_string()};
  });
  const Reply listed = harness_.call("conflicts_list");
  ASSERT_TRUE(listed.ok()) << listed.body;
  ASSERT_EQ(listed.body.size(), 2u);
  EXPECT_EQ(listed.body[0]["id"], named);
  EXPECT_EQ(listed.body[0]["nodeName"], "Reports");
  // The first conflict was given a local version, no remote one and no decision. Absent values are
  // left out of the reply instead of being sent as null.
  EXPECT_TRUE(listed.body[0].contains("localVersionId"));
  EXPECT_FALSE(listed.body[0].contains("remoteVersionId"));
  EXPECT_FALSE(listed.body[0].contains("resolvedAt"));
  EXPECT_EQ(listed.body[1]["id"], unreadable);
  // One damaged name gets a placeholder, so the rest of the list stays usable.
  EXPECT_EQ(listed.body[1]["nodeName"], "(unreadable name)");

  // A fingerprint of all nodes with their update times. The same query after both resolve calls
  // has to give the same text, which shows that a decision does not touch the nodes themselves.
  const auto nodes_before = query<std::string>("SELECT group_concat(id || updated_at) FROM nodes");
  // Setting up the drive may already have sent such events, so the check below counts from here.
  const std::size_t events = harness_.events_named(events::kSyncStatus);
  harness_.clock().advance(5);
  ASSERT_TRUE(
      harness_.call("conflicts_resolve", {{"conflictId", named}, {"resolution", "kept_remote"}})
          .ok());
  harness_.clock().advance(5);
  // A second, different decision on the same conflict is accepted but does not replace the first.
  // The list still shows kept_remote and the start time plus 5, not kept_both and plus 10.
  ASSERT_TRUE(
      harness_.call("conflicts_resolve", {{"conflictId", named}, {"resolution", "kept_both"}})
          .ok());
  // Each call sends a status event, including the second one that changed nothing.
  EXPECT_EQ(harness_.events_named(events::kSyncStatus), events + 2);
  const Reply after = harness_.call("conflicts_list");
  EXPECT_EQ(after.body[0]["resolvedAt"], testing::kStartTime + 5);
  EXPECT_EQ(after.body[0]["resolutionType"], "kept_remote");
  // One of the two conflicts is resolved, so the latest status counts just the one on the damaged
  // node.
  EXPECT_EQ(harness_.sink().recorded().back().payload["conflicts"], 1);
  EXPECT_EQ(query<std::string>("SELECT group_concat(id || updated_at) FROM nodes"), nodes_before);

  // The resolution has to match exactly: a capital letter or a leading space is enough for a
  // refusal. In the last row both arguments are bad and the id is the one reported, so it is
  // checked first.
  const struct {
    std::string id;
    std::string resolution;
    std::string expected;
  } refused[] = {
      {named, "merged", "invalid_input resolution:unsupported"},
      {named, "Kept_local", "invalid_input resolution:unsupported"},
      {named, " kept_local", "invalid_input resolution:unsupported"},
      {"abc", "merged", "invalid_input conflict_id:invalid"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(
        harness_.call("conflicts_resolve", {{"conflictId", c.id}, {"resolution", c.resolution}})
            .error(),
        c.expected)
        << c.resolution;
  }
}

}  // namespace
}  // namespace tamblorix::app::commands
