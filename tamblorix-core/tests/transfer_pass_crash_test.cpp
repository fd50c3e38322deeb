#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hooked_provider.hpp"
#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/provider_api/local_folder.hpp"
#include "transfer_pass_fixture.hpp"

namespace tamblorix::core::transfers {
namespace {

namespace fs = std::filesystem;
using contracts::enums::RemoteState;
using contracts::ids::TransferId;
using provider_api::ProviderHandle;
using testing::HookedProvider;

// A pass killed in the middle, at each moment that matters, then a new pass: every object ends
// uploaded, stored once on a real local-folder provider, with one completed transfer.
class TransferPassCrash : public TransferPass {
 protected:
  // Where the child process dies, during the `nth` upload of the pass.
  enum class Moment { kStarted, kPutDone, kCompleted };

  // A local-folder provider over `remote_`, whose objects outlive a killed process, logging
  // every successful put under `log_`.
  ProviderHandle durable_provider() {
    auto hooked = std::make_shared<HookedProvider>(
        provider_api::local_folder::make_provider({.root = remote_, .read_only = false}));
    hooked->on_put_done = [this](const std::string& key) {
      std::ofstream(log_, std::ios::app) << fs::path(key).filename().string() << "\n";
      if (kill_after_put_) ::raise(SIGKILL);
    };
    return hooked;
  }

  void run_and_die(Moment moment, int nth) {
    db_.reset();  // the child opens its own connection: none may cross a fork
    const auto exit = base::testing::run_in_child([&] {
      auto db = db::Db::open(dir_ / "drive.sqlite3");
      if (!db) ::_exit(2);
      int uploads = 0;
      kill_after_put_ = false;
      const Providers providers{{provider_.to_string(), durable_provider()}};
      auto hooked = std::static_pointer_cast<HookedProvider>(providers.begin()->second);
      hooked->on_body_chunk = [&](std::size_t) {
        kill_after_put_ = moment == Moment::kPutDone && uploads == nth;
      };
      (void)drain_pass({.db = *db,
                        .providers = providers,
                        .store = *store_,
                        .registry = registry_,
                        // One upload at a time, so that "the nth upload" is one moment.
                        .upload_slots = 1,
                        .now = kNow,
                        .progress = [&](const TransferProgress& p) {
                          if (p.status == Status::kRunning) ++uploads;
                          if (uploads == nth &&
                              ((moment == Moment::kStarted && p.status == Status::kRunning) ||
                               (moment == Moment::kCompleted && p.status == Status::kComplete))) {
                            ::raise(SIGKILL);
                          }
                        }});
      ::_exit(0);  // the moment never came
    });
    ASSERT_TRUE(exit.killed()) << "the moment never came: " << exit.describe();
    auto reopened = db::Db::open(dir_ / "drive.sqlite3");
    ASSERT_TRUE(reopened);
    db_.emplace(std::move(*reopened));
  }

  std::map<std::string, int> puts_by_name() {
    std::map<std::string, int> puts;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) ++puts[line];
    return puts;
  }

  fs::path remote_ = dir_ / "remote";
  fs::path log_ = dir_ / "puts.log";
  bool kill_after_put_ = false;
};

TEST_F(TransferPassCrash, EveryObjectEndsUploadedOnceAfterAKilledPass) {
  const struct {
    Moment moment;
    const char* name;
    int uploaded_twice;  // the object whose put succeeded just before the kill
  } cases[] = {{Moment::kStarted, "started", 0},
               {Moment::kPutDone, "put done", 1},
               {Moment::kCompleted, "completed", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM transfers");
    fs::remove_all(remote_);
    fs::create_directories(remote_);
    fs::remove(log_);
    std::vector<TransferId> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(queue_upload(70'000 + i, i));

    run_and_die(c.moment, 2);
    if (HasFatalFailure()) return;
    providers_[provider_.to_string()] = durable_provider();
    const DrainSummary summary = pass(kNow + 1);
    EXPECT_EQ(summary.failed, 0u);

    int twice = 0;
    const auto puts = puts_by_name();
    for (const TransferId& id : ids) {
      const TransferRow row = transfer(id);
      EXPECT_EQ(row.status, Status::kComplete);
      const db::ObjectRow obj = object(*row.object_id);
      EXPECT_EQ(obj.remote_state, RemoteState::kUploaded);
      const std::string stored = testing::read_file(remote_ / key_of(obj));
      EXPECT_EQ(db::Bytes(stored.begin(), stored.end()),
                store_->read_object(obj.id, stored.size()).value());
      const auto found = puts.find(obj.object_identifier);
      ASSERT_NE(found, puts.end());
      EXPECT_LE(found->second, 2);
      twice += found->second == 2 ? 1 : 0;
    }
    EXPECT_EQ(twice, c.uploaded_twice);
    EXPECT_EQ(
        std::count_if(fs::recursive_directory_iterator(remote_), fs::recursive_directory_iterator(),
                      [](const fs::directory_entry& e) { return e.is_regular_file(); }),
        4);
    auto active = list_active(db(), drive_);
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->empty());
  }
}

}  // namespace
}  // namespace tamblorix::core::transfers
