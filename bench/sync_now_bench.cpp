// What the window's "Sync now" costs over the sync pass it runs: device B, with 10,000 journal
// entries of device A waiting in a local-folder provider (folder creates, renames and moves),
// syncs once through the application's dispatcher (`sync_now` on a real application state: the
// drive unlocked from its catalogue file in the data folder, the provider added through
// `providers_add`), and once through the sync library's own pass (`engine::sync_pass` over the
// same catalogue and provider, with the same options as the application's). Each repetition gives
// each side fresh copies of the same starting state (B's catalogue and the provider's folder);
// the sides alternate which runs first. Printed: the median of each side, each run's figures, and
// the ratio of the medians (application / library; the goal is at most 1.10). The scratch
// folders follow TMPDIR: on a disk shared with other work the catalogue's syncs dominate both
// sides and their noise the ratio, which TMPDIR=/dev/shm takes out. Figures only: nothing here
// fails on speed.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_driver.hpp"
#include "bench_support.hpp"
#include "tamblorix/app/commands.hpp"
#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/events.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/provider_api/local_folder.hpp"
#include "tamblorix/sync/identity.hpp"
#include "tamblorix/sync/sync_pass.hpp"
#include "tree_changes.hpp"

namespace {

using namespace tamblorix;
using bench::Clock;
namespace fs = std::filesystem;

constexpr std::size_t kPending = 10000;
constexpr int kRepetitions = 7;

using bench::median;
using bench::seconds_since;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "sync_now bench: %s\n", what.c_str());
  std::abort();
}

// B before its first pass, and the provider's folder holding A's entries, kept apart so that
// every run starts from copies of them.
struct Start {
  contracts::ids::DriveId drive;
  fs::path catalogue;
  fs::path provider;
};

// Copies of the starting state in `folder`: the catalogue at `catalogue` and the provider's
// folder at "<folder>/provider", which is returned.
fs::path copy_start(const Start& start, const fs::path& catalogue, const fs::path& folder) {
  fs::create_directories(catalogue.parent_path());
  fs::copy_file(start.catalogue, catalogue);
  const fs::path provider = folder / "provider";
  fs::copy(start.provider, provider, fs::copy_options::recursive);
  return provider;
}

// The sync library's own pass, as the application runs it.
double library_pass(const Start& start, const fs::path& folder, std::uint64_t& pulled) {
  const fs::path catalogue = folder / "drive.sqlite3";
  const fs::path root = copy_start(start, catalogue, folder);
  auto db = bench::check(core::db::Db::open(catalogue));
  auto session = bench::check(
      core::lifecycle::DriveManager(db).unlock(start.drive, core::testing::passphrase()));
  auto identity = bench::check(sync::identity::DeviceIdentity::load(db, session));
  const auto provider = provider_api::local_folder::make_provider({.root = root});

  const auto began = Clock::now();
  const auto report = base::runtime::block_on(sync::engine::sync_pass(
      db, session, identity, *provider, sync::engine::PassOptions{.create_only_atomic = true}));
  const double seconds = seconds_since(began);
  if (!report) fail("the library's pass failed");
  pulled = report->counts.pulled;
  return seconds;
}

// `sync_now` through the dispatcher, on B unlocked in the application with the provider added
// there.
double app_sync_now(const Start& start, const fs::path& folder, std::uint64_t& pulled) {
  const fs::path data = folder / "data";
  const core::paths::DrivePaths paths(data);
  bench::check(paths.ensure_drive_dirs(start.drive));
  const fs::path root = copy_start(start, paths.drive_db(start.drive), folder);
  bench::AppDriver app(data);
  app.call("drive_unlock", {{"passphrase", core::testing::kPassphrase}});
  app.call("providers_add", {{"providerType", "local_folder"},
                             {"displayName", "Shared"},
                             {"config", {{"root", root.string()}}}});

  const auto began = Clock::now();
  const auto report = app.call("sync_now");
  const double seconds = seconds_since(began);
  pulled = report.at("pulled").get<std::uint64_t>();
  return seconds;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  base::testing::TempDir scratch("tamblorix-sync-now-bench");
  Start start;
  {
    sync::testing::SharedDrive devices(2);
    sync::testing::Device& a = devices[0];
    sync::testing::Device& b = devices[1];
    start.drive = a.drive();
    start.catalogue = scratch / "b.sqlite3";
    start.provider = scratch / "provider";
    fs::create_directories(start.provider);
    bench::change_tree(a, kPending);
    const auto provider = provider_api::local_folder::make_provider({.root = start.provider});
    bench::check(a.sync(*provider));
    bench::check(b.db().execute_batch("VACUUM INTO '" + start.catalogue.string() + "'"));
  }

  std::vector<double> library;
  std::vector<double> application;
  for (int run = 0; run < kRepetitions; ++run) {
    std::uint64_t library_pulled = 0;
    std::uint64_t app_pulled = 0;
    const fs::path folder = scratch / ("run" + std::to_string(run));
    const auto library_run = [&] {
      library.push_back(library_pass(start, folder / "library", library_pulled));
    };
    const auto app_run = [&] {
      application.push_back(app_sync_now(start, folder / "app", app_pulled));
    };
    if (run % 2 == 0) {
      library_run();
      app_run();
    } else {
      app_run();
      library_run();
    }
    if (library_pulled != app_pulled || library_pulled < kPending) {
      fail("the two sides pulled " + std::to_string(library_pulled) + " and " +
           std::to_string(app_pulled) + " entries");
    }
    std::printf("run %d: pulled %llu; sync_pass %8.1f ms, sync_now %8.1f ms\n", run + 1,
                static_cast<unsigned long long>(app_pulled), library.back() * 1e3,
                application.back() * 1e3);
    std::fflush(stdout);
    fs::remove_all(folder);
  }
  const double pass = median(library);
  const double now = median(application);
  std::printf(
      "pending %zu: sync_now %8.1f ms, sync_pass %8.1f ms (medians of %d), ratio %.3f (goal <= "
      "1.10)\n",
      kPending, now * 1e3, pass * 1e3, kRepetitions, now / pass);
  return 0;
}
