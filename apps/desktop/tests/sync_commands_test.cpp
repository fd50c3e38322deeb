#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "second_device_fixture.hpp"
#include "tamblorix/app/background.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/provider_api/testing/s3rver_server.hpp"
#include "tamblorix/provider_api/testing/silent_server.hpp"
#include "tamblorix/provider_api/testing/webdav_servers.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "test_support.hpp"

namespace tamblorix::app::commands {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::LogCapture;
using testing::OpenDriveCommands;
using testing::Reply;
using testing::run;
using testing::TempDir;

// Device B joins the fixture's drive as pairing leaves it (second_device_fixture.hpp).
class SyncCommands : public testing::SecondDevice {
 protected:
  // The test servers speak plain HTTP on loopback; an application state reads the switch when it
  // is made, so it is set before the fixture's first one.
  static void SetUpTestSuite() {
    ASSERT_EQ(::setenv("TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP", "1", 1), 0);
  }

  // The same store added on both devices, as the user adds it in the window on each; A's id of it.
  std::string share(const std::string& type, const json& config) {
    std::string id;
    for (CommandHarness* device : {b_.get(), &harness_}) {
      const Reply added = device->call(
          "providers_add", {{"providerType", type}, {"displayName", "Shared"}, {"config", config}});
      EXPECT_TRUE(added.ok()) << added.body;
      if (added.ok()) id = added.body["id"];
    }
    return id;
  }
};

TEST_F(SyncCommands, WithoutAProviderReportsZerosAndSendsNothing) {
  const auto before = harness_.events_named("sync://status");
  EXPECT_EQ(
      ok("sync_now"),
      json::parse(R"({"pulled":0,"applied":0,"conflicts":0,"pushed":0,"integrityFailures":0,"warnings":[]})"));
  EXPECT_EQ(harness_.events_named("sync://status"), before);
  EXPECT_EQ(harness_.app().last_sync(), 0);
  EXPECT_FALSE(ok("sync_status").contains("lastSyncAt"));

  ok("drive_lock");
  EXPECT_EQ(call("sync_now").error(), "drive_locked");
}

// The stores two devices can share, each added through the commands as the window adds it.
enum class Store { kLocalFolder, kApacheWebdav, kS3rver };

void PrintTo(Store store, std::ostream* os) {
  constexpr std::array<std::string_view, 3> kNames = {"LocalFolder", "ApacheWebdav", "S3rver"};
  *os << kNames[static_cast<std::size_t>(store)];
}

class TwoDevices : public SyncCommands, public ::testing::WithParamInterface<Store> {
 protected:
  void SetUp() override {
    SyncCommands::SetUp();
    if (HasFatalFailure()) return;
    make_device_b();
    if (HasFatalFailure()) return;
    switch (GetParam()) {
      case Store::kLocalFolder: {
        const auto root = data_.path() / "providers" / "shared";
        std::filesystem::create_directories(root);
        shared_ = share("local_folder", {{"root", root.string()}});
        break;
      }
      case Store::kApacheWebdav: {
        auto server =
            provider_api::test::DavServer::start(provider_api::test::DavServerKind::kApache);
        ASSERT_TRUE(server) << server.error();
        dav_ = std::move(*server);
        shared_ = share("webdav", {{"baseUrl", dav_->base_url()},
                                   {"username", dav_->username()},
                                   {"password", dav_->password()}});
        break;
      }
      case Store::kS3rver: {
        auto server = provider_api::test::S3rverServer::start("drive-bucket");
        ASSERT_TRUE(server) << server.error();
        s3_ = std::move(*server);
        shared_ =
            share("s3_compatible", {{"endpoint", s3_->endpoint()},
                                    {"bucket", "drive-bucket"},
                                    {"prefix", "tamblorix/"},
                                    {"accessKey", provider_api::test::S3rverServer::kAccessKey},
                                    {"secretKey", provider_api::test::S3rverServer::kSecretKey}});
        break;
      }
    }
  }

  // Size by name of a folder listing.
  static std::map<std::string, std::int64_t> sizes(const json& listing) {
    std::map<std::string, std::int64_t> out;
    for (const auto& node : listing["entries"]) out[node["name"]] = node["sizeBytes"];
    return out;
  }

  std::string shared_;  // A's id of the shared store
  std::unique_ptr<provider_api::test::DavServer> dav_;
  std::unique_ptr<provider_api::test::S3rverServer> s3_;
};

TEST_P(TwoDevices, AFileImportedOnOneDeviceReachesTheOther) {
  // Syncing on, so that the import queues the files' uploads to the shared store.
  ok("settings_set", {{"syncEnabled", true}});
  const auto small = source("notes.txt", "the same bytes on both devices");
  // Two chunks and a manifest, each chunk sent in several frames.
  const auto large = source("large.bin", std::string(std::size_t{5} << 20, 'x'));
  ASSERT_EQ(ok("nodes_import", {{"sourcePaths", {small.string(), large.string()}}})["imported"], 2);

  // The probe tells whether the store lets exactly one of several racing create-only writers
  // win; s3rver (which ignores the condition) and Apache (which checks it before it writes) do
  // not, and the pass says so.
  EXPECT_EQ(ok("providers_test", {{"id", shared_}})["status"], "healthy");
  LogCapture log;
  const auto before = harness_.events_named("sync://status");
  const json pushed = ok("sync_now");
  EXPECT_GT(pushed["pushed"].get<int>(), 0) << pushed;
  // The warning reaches the window with the report, and with the status in between passes.
  const json warned = GetParam() != Store::kLocalFolder ? json::array({"create_only_not_atomic"})
                                                        : json::array();
  EXPECT_EQ(pushed["warnings"], warned);
  EXPECT_EQ(ok("sync_status")["warnings"], warned);
  // One once the transfers have drained, one for the run.
  EXPECT_EQ(harness_.events_named("sync://status"), before + 2);
  EXPECT_GT(harness_.events_named("transfer://progress"), 0u);
  const auto lines = log.lines();
  EXPECT_EQ(std::ranges::any_of(lines,
                                [](const std::string& line) {
                                  return line.starts_with(
                                      "warning provider lets create-only writes replace objects");
                                }),
            GetParam() != Store::kLocalFolder)
      << ::testing::PrintToString(lines);
  // Every upload ran in the pass's transfer rounds.
  const json status = ok("sync_status");
  EXPECT_EQ(status["pendingUploads"], 0) << status;
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers WHERE status = 'complete'"), 5);
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers WHERE status <> 'complete'"), 0);
  EXPECT_EQ(status["lastSyncAt"], harness_.app().now());
  EXPECT_EQ(status["state"], "idle");

  const json pulled = b_ok("sync_now");
  EXPECT_GT(pulled["pulled"].get<int>(), 0) << pulled;
  EXPECT_EQ(pulled["applied"], pulled["pulled"]) << pulled;
  EXPECT_EQ(pulled["conflicts"], 0);
  EXPECT_EQ(pulled["integrityFailures"], 0);

  const json listed = b_ok("nodes_list", {{"parentId", nullptr}});
  const std::map<std::string, std::int64_t> expected = {{"large.bin", std::int64_t{5} << 20},
                                                        {"notes.txt", 30}};
  EXPECT_EQ(sizes(listed), expected) << listed;
  EXPECT_EQ(sizes(ok("nodes_list", {{"parentId", nullptr}})), expected);

  // B holds the file's records but not its contents: export refuses, and leaves nothing behind.
  const auto out = files_.path() / "out";
  std::filesystem::create_directories(out);
  for (const auto& node : listed["entries"]) {
    EXPECT_EQ(node["syncState"], "remote_only") << node;
    const Reply exported = b_->call(
        "nodes_export",
        {{"nodeId", node["id"]}, {"destPath", (out / "copy").string()}, {"overwrite", false}});
    EXPECT_EQ(exported.body["code"], "object_not_found") << exported.body;
  }
  EXPECT_TRUE(std::filesystem::is_empty(out));

  // A second pass on each moves nothing: A takes B's own entries, nothing is pushed or queued.
  const json again = ok("sync_now");
  EXPECT_EQ(again["pushed"], 0) << again;
  // B checked the store when it added it, so its passes warn alike.
  const json b_again = b_ok("sync_now");
  EXPECT_EQ(b_again, json({{"pulled", 0},
                           {"applied", 0},
                           {"conflicts", 0},
                           {"pushed", 0},
                           {"integrityFailures", 0},
                           {"warnings", warned}}))
      << b_again;
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers"), 5);
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoDevices,
                         ::testing::Values(Store::kLocalFolder, Store::kApacheWebdav,
                                           Store::kS3rver),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST_F(SyncCommands, ARevokedDevicesLaterWritesBecomeConflictsOnTheOther) {
  make_device_b();
  const auto root = data_.path() / "providers" / "shared";
  std::filesystem::create_directories(root);
  share("local_folder", {{"root", root.string()}});
  ok("settings_set", {{"syncEnabled", true}});
  ASSERT_EQ(
      ok("nodes_import", {{"sourcePaths", {source("notes.txt", "text").string()}}})["imported"], 1);
  ok("sync_now");
  b_ok("sync_now");
  // A takes B's entries of before the revocation as they are.
  EXPECT_EQ(ok("sync_now")["conflicts"], 0);
  const json on_b = b_ok("nodes_list", {{"parentId", nullptr}});
  ASSERT_EQ(names(on_b), std::vector<std::string>{"notes.txt"});
  const std::string node = on_b["entries"][0]["id"];

  std::string b_id;
  for (const auto& device : ok("devices_list")) {
    if (!device["isSelf"]) b_id = device["id"];
  }
  ASSERT_FALSE(b_id.empty());
  EXPECT_TRUE(ok("devices_revoke", {{"id", b_id}}).is_null());
  const json revoked = ok("sync_now");
  EXPECT_EQ(revoked["pushed"], 1) << revoked;
  EXPECT_EQ(revoked["conflicts"], 0) << revoked;

  // B writes on, unaware until its pass brings the revocation; its entries still reach the store.
  b_ok("nodes_rename", {{"nodeId", node}, {"name", "renamed.txt"}});
  b_ok("nodes_import", {{"sourcePaths", {source("late.txt", "late").string()}}});
  const json b_pass = b_ok("sync_now");
  EXPECT_GT(b_pass["pushed"].get<int>(), 0) << b_pass;

  const json taken = ok("sync_now");
  EXPECT_EQ(taken["pulled"], 3) << taken;
  EXPECT_EQ(taken["applied"], 0) << taken;
  // One conflict per node the writes concern: the renamed file, and the root folder for the new
  // file that A has never seen; each an integrity failure.
  EXPECT_EQ(taken["conflicts"], 2) << taken;
  EXPECT_EQ(taken["integrityFailures"], 2) << taken;
  // Nothing of B's later writes shows on A.
  EXPECT_EQ(names(ok("nodes_list", {{"parentId", nullptr}})),
            std::vector<std::string>{"notes.txt"});
  const json conflicts = ok("conflicts_list");
  std::vector<std::string> concerned;
  for (const auto& conflict : conflicts) {
    EXPECT_EQ(conflict["conflictType"], "revoked_device_write") << conflict;
    EXPECT_FALSE(conflict.contains("resolvedAt")) << conflict;
    concerned.push_back(conflict["nodeName"]);
  }
  std::ranges::sort(concerned);
  EXPECT_EQ(concerned, (std::vector<std::string>{"/", "notes.txt"})) << conflicts;
  EXPECT_EQ(ok("sync_status")["conflicts"], 2);
  const json audit = ok("audit_list", {{"limit", 20}});
  EXPECT_EQ(std::ranges::count_if(audit,
                                  [](const json& event) {
                                    return event["eventType"] == "sync_integrity_failure" &&
                                           event["severity"] == "critical";
                                  }),
            2)
      << audit;

  // The revoked entries stay pending, but a later pass counts them only once.
  EXPECT_EQ(
      ok("sync_now"),
      json::parse(R"({"pulled":0,"applied":0,"conflicts":0,"pushed":0,"integrityFailures":0,"warnings":[]})"));
  EXPECT_EQ(ok("conflicts_list").size(), 2u);
}

// A store that holds back one of A's entries below A's signed head: B's pass succeeds, but its
// sync status says whose changes are missing, how many and since when, and its audit log says
// so once, however many passes meet the same gap.
TEST_F(SyncCommands, WithheldEntriesShowAsAGapInTheStatusAndTheAuditLog) {
  make_device_b();
  const auto root = data_.path() / "providers" / "shared";
  std::filesystem::create_directories(root);
  share("local_folder", {{"root", root.string()}});
  ASSERT_EQ(
      ok("nodes_import", {{"sourcePaths", {source("notes.txt", "text").string()}}})["imported"], 1);
  ok("sync_now");
  std::string a_id;
  for (const auto& device : ok("devices_list")) {
    if (device["isSelf"]) a_id = device["id"];
  }
  ASSERT_FALSE(a_id.empty());
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(root / "journal" / a_id)) {
    entries.push_back(entry.path());
  }
  std::ranges::sort(entries);
  ASSERT_GE(entries.size(), 3u);
  // The second entry is held back: B can take the first only.
  const auto withheld = entries[1];
  const std::string body = base::testing::read_file(withheld);
  std::filesystem::remove(withheld);

  EXPECT_EQ(b_->call("sync_status").body["journalGaps"], json::array());
  const auto before = core::now_unix();
  const json pass = b_ok("sync_now");
  EXPECT_EQ(pass["pulled"], 1) << pass;
  EXPECT_EQ(pass["integrityFailures"], 1) << pass;
  const json gaps = b_ok("sync_status")["journalGaps"];
  ASSERT_EQ(gaps.size(), 1u) << gaps;
  EXPECT_EQ(gaps[0]["deviceId"], a_id);
  EXPECT_EQ(gaps[0]["missing"], entries.size() - 1);
  EXPECT_GE(gaps[0]["since"].get<std::int64_t>(), before);
  const auto gap_events = [&] {
    return b_->with_slot([&](state::SessionSlot& slot) {
      return must(slot->catalogue.query_one(
                      "SELECT COUNT(*) FROM audit_events WHERE event_type = "
                      "'sync_integrity_failure' AND device_id = ?1",
                      core::db::column<std::int64_t>(0), a_id),
                  "counting");
    });
  };
  EXPECT_EQ(gap_events(), 1);

  // A second pass meets the same gap: still shown, not audited again.
  EXPECT_EQ(b_ok("sync_now")["integrityFailures"], 0);
  EXPECT_EQ(b_ok("sync_status")["journalGaps"], gaps);
  EXPECT_EQ(gap_events(), 1);

  // Given back, everything of A arrives and the gap is gone.
  base::testing::write_file(withheld, body);
  EXPECT_EQ(b_ok("sync_now")["pulled"], entries.size() - 1);
  EXPECT_EQ(b_ok("sync_status")["journalGaps"], json::array());
  EXPECT_EQ(names(b_ok("nodes_list", {{"parentId", nullptr}})),
            std::vector<std::string>{"notes.txt"});
}

// transfers_pause or transfers_cancel sent while sync_now's upload waits on a server that never
// answers, and the status the transfers end in.
struct Interruption {
  const char* command;
  const char* status;
};
void PrintTo(const Interruption& interruption, std::ostream* os) { *os << interruption.command; }

class RunningUpload : public SyncCommands, public ::testing::WithParamInterface<Interruption> {};

TEST_P(RunningUpload, EndsWithoutWaitingForTheServer) {
  const auto [command, ended] = GetParam();
  auto started = provider_api::test::SilentServer::start();
  ASSERT_TRUE(started) << started.error();
  const provider_api::test::SilentServer& server = **started;
  // The file's uploads are queued to the silent server; the pass itself talks to a local folder.
  // (Its check when it is added gets no answer either, and it is added as unreachable.)
  const Reply silent =
      call("providers_add",
           {{"providerType", "webdav"},
            {"displayName", "Silent"},
            {"config", {{"baseUrl", server.url()}, {"username", "user"}, {"password", "secret"}}}});
  ASSERT_TRUE(silent.ok()) << silent.body;
  EXPECT_EQ(ok("providers_list")[0]["lastHealthStatus"], "unreachable");
  const std::size_t probes = server.connections();
  ok("providers_set_primary", {{"id", add_local_id("Store")}});
  ok("settings_set", {{"uploadSlots", 1}});
  ASSERT_EQ(ok("nodes_import", {{"sourcePaths", {source("a.txt", "held").string()}}})["imported"],
            1);
  with_drive([&](state::Drive& drive) {
    const auto to = must(contracts::ids::ProviderId::parse(silent.body["id"].get<std::string>()), "id");
    const auto objects = must(drive.catalogue.query_all("SELECT id FROM objects",
                                                        core::db::column<contracts::ids::ObjectId>(0)),
                              "objects");
    for (const auto& object : objects) {
      (void)must(core::transfers::tx_enqueue_uploads(drive.catalogue, drive.id, object,
                                               contracts::enums::TransferDirection::kUpload, to,
                                               std::nullopt, std::nullopt, 0, 10),
           "enqueue");
    }
  });
  ok("settings_set", {{"syncEnabled", true}});
  std::vector<std::string> ids;
  for (const auto& transfer : ok("transfers_list")) ids.push_back(transfer["id"]);
  ASSERT_EQ(ids.size(), 2u);

  Reply synced;
  std::thread pass([&] { synced = call("sync_now"); });
  ASSERT_TRUE(server.wait_for_connection(probes + 1));
  // The upload runs without the session: a listing taken meanwhile answers, and shows it.
  std::size_t running = 0;
  for (const auto& transfer : ok("transfers_list")) running += transfer["status"] == "running";
  EXPECT_EQ(running, 1u);
  std::vector<std::thread> senders;
  std::vector<Reply> answers(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    senders.emplace_back([&, i] { answers[i] = call(command, {{"id", ids[i]}}); });
  }
  pass.join();
  for (auto& sender : senders) sender.join();

  EXPECT_TRUE(synced.ok()) << synced.body;
  for (const Reply& answer : answers) EXPECT_TRUE(answer.ok()) << answer.body;
  // Nothing counted as failed: no attempt spent, no error kept.
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers WHERE status = '" + std::string(ended) +
                  "' AND retry_count = 0 AND last_error_code IS NULL"),
            2);
  // The request was dropped, not left hanging on the connection.
  EXPECT_TRUE(server.all_closed_by_client());
}

INSTANTIATE_TEST_SUITE_P(Requests, RunningUpload,
                         ::testing::Values(Interruption{"transfers_pause", "paused"},
                                           Interruption{"transfers_cancel", "cancelled"}),
                         [](const auto& info) { return std::string(info.param.status); });

// The transfers a run leaves queued are drained without pause: each upload slot takes the next
// upload as soon as it is free, so one run sends them all, however few the slots.
TEST_F(SyncCommands, ARunDrainsEveryDueUploadWithinTheDrivesUploadSlots) {
  add_local_id("Store");
  ok("settings_set", {{"syncEnabled", true}, {"uploadSlots", 1}});
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    ASSERT_EQ(ok("nodes_import", {{"sourcePaths", {source(name, name).string()}}})["imported"], 1);
  }
  // Each small file is one chunk and one manifest: six uploads.
  ASSERT_EQ(ok("sync_status")["pendingUploads"], 6);
  {
    LogCapture log;
    ok("sync_now");
    // A run that succeeds logs no command failure.
    const auto lines = log.lines();
    EXPECT_TRUE(std::ranges::none_of(lines, [](const std::string& line) {
      return line.starts_with("warning command failed");
    })) << ::testing::PrintToString(lines);
  }
  const json status = ok("sync_status");
  EXPECT_EQ(status["pendingUploads"], 0);
  EXPECT_EQ(status["state"], "idle");
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers WHERE status = 'complete'"), 6);
  // Every file is on the provider now, and says so.
  const json listed = ok("nodes_list");
  for (const auto& node : listed["entries"]) EXPECT_EQ(node["syncState"], "synced") << node;
}

TEST_F(SyncCommands, AProviderThatIsDownFailsThePassAndTheBackgroundLogsIt) {
  const auto root = data_.path() / "providers" / "down";
  add_local_id("Down", "down");
  ok("settings_set", {{"syncEnabled", true}});
  ASSERT_EQ(ok("nodes_import", {{"sourcePaths", {source("a.txt", "waits").string()}}})["imported"],
            1);
  std::filesystem::remove_all(root);
  base::testing::write_file(root, "not a folder");

  const auto before = harness_.events_named("sync://status");
  const Reply failed = call("sync_now");
  // Through the pass, any provider failure is reported unavailable, its own code kept as detail.
  json report = failed.body;
  report.erase("correlationId");
  EXPECT_EQ(report, json::parse(R"({"code":"provider_unavailable",
      "detail":"provider_internal_error", "message":"The storage provider could not be reached.",
      "recommendedAction":"Check the connection; sync will retry automatically.",
      "retryable":true, "severity":"warning"})"));
  EXPECT_EQ(harness_.events_named("sync://status"), before);
  EXPECT_EQ(harness_.app().last_sync(), 0);
  // The drive came back from the pass, and the uploads wait for the next run.
  const json status = ok("sync_status");
  EXPECT_EQ(status["state"], "syncing") << status;
  EXPECT_GT(status["pendingUploads"].get<int>(), 0) << status;

  LogCapture log;
  EXPECT_FALSE(run(background::sync_step(harness_.app())));
  const auto lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line == "warning background sync pass failed code=provider_unavailable";
  })) << ::testing::PrintToString(lines);
  EXPECT_EQ(harness_.app().last_sync(), 0);
  EXPECT_EQ(harness_.events_named("sync://status"), before);
}

TEST_F(SyncCommands, TheBackgroundSyncsOnlyAnUnlockedDriveWithSyncOnAndAProvider) {
  // No provider: no run.
  EXPECT_FALSE(run(background::sync_step(harness_.app())));
  add_local_id("Store");
  ok("settings_set", {{"syncEnabled", false}});
  const auto before = harness_.events_named("sync://status");
  EXPECT_FALSE(run(background::sync_step(harness_.app())));
  EXPECT_EQ(harness_.events_named("sync://status"), before);
  EXPECT_EQ(harness_.app().last_sync(), 0);

  ok("settings_set", {{"syncEnabled", true}});
  const auto enabled = harness_.events_named("sync://status");
  EXPECT_TRUE(run(background::sync_step(harness_.app())));
  EXPECT_EQ(harness_.app().last_sync(), harness_.app().now());
  // The step has started the transfer drain, which sends the status again when it is done.
  run(harness_.app().drain_control().idle());
  EXPECT_EQ(harness_.events_named("sync://status"), enabled + 2);
  EXPECT_EQ(ok("sync_status")["lastSyncAt"], harness_.app().now());

  ok("drive_lock");
  const auto locked = harness_.events_named("sync://status");
  EXPECT_FALSE(run(background::sync_step(harness_.app())));
  EXPECT_EQ(harness_.events_named("sync://status"), locked);
}

}  // namespace
}  // namespace tamblorix::app::commands
