// How fast the application's sync run takes imported files to a provider, next to copying the
// same sealed objects with `cp` and with `rclone copy` to the same place in the same run. Two
// imports of 1 GiB (one file, and 256 files of 4 MiB), each sent to a local-folder provider and
// to a loopback WebDAV server (Apache with mod_dav_fs): the drive is made and the files imported
// through the dispatcher of a real application state, then each repetition adds a provider over
// a fresh folder, makes it the primary one (which queues every object for it) and times
// `sync_now`, which answers once its pass and the transfers after it are done. The references
// copy the drive's object folder (every chunk and manifest, as sealed) to a fresh folder of the
// same place: `cp -r` into it directly (for the WebDAV server, into the folder it serves), and
// `rclone copy` through the same access as the provider (the folder, or the server over WebDAV).
// Into a local folder both references end with an fsync of every file and folder they wrote, as
// the provider forces each object it takes. The application's side also publishes the drive's
// journal (two entries per imported file) before its uploads, which the references do not.
// Printed per case: the median seconds of each side over the repetitions, the speed of each, and
// the ratio of the application's speed to rclone's (the goal is at least 0.7) and to cp's.
// The scratch folders follow TMPDIR. Figures only: nothing here fails on speed.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_driver.hpp"
#include "bench_support.hpp"
#include "disk.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/provider_api/testing/webdav_servers.hpp"

namespace {

using namespace tamblorix;
using bench::Clock;
namespace fs = std::filesystem;

constexpr std::uint64_t kTotalBytes = 1ull << 30;
constexpr int kRepetitions = 3;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "upload bench: %s\n", what.c_str());
  std::abort();
}

using bench::median;
using bench::seconds_since;

// Runs a shell command line; its output is dropped. Aborts when it fails.
double timed_command(const std::string& line) {
  const auto began = Clock::now();
  if (std::system((line + " >/dev/null 2>&1").c_str()) != 0) fail("failed: " + line);
  return seconds_since(began);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The first line a command prints.
std::string output_of(const std::string& line) {
  std::FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) fail("cannot run: " + line);
  std::array<char, 512> buffer{};
  std::string out;
  if (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out = buffer.data();
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Where one case sends its objects: a local folder, or the WebDAV server's collection. Each
// repetition and each reference gets a fresh folder `name` there.
struct Place {
  std::string label;
  fs::path disk;                                         // the folder behind it
  const provider_api::test::DavServer* dav = nullptr;    // none for the local folder
  std::string rclone_password;                           // obscured, for rclone's WebDAV access

  // rclone's destination for the folder `name`, as one shell word: the folder itself, or the
  // server reached over WebDAV (the connection string keeps its own quotes for rclone).
  std::string rclone_target(const std::string& name) const {
    if (dav == nullptr) return quoted(disk / name);
    return "\":webdav,url='" + dav->base_url() + "',vendor=other,user='" + dav->username() +
           "',pass='" + rclone_password + "':" + name + "\"";
  }

  nlohmann::json provider(const std::string& name) const {
    if (dav == nullptr) {
      fs::create_directories(disk / name);
      return {{"providerType", "local_folder"},
              {"displayName", name},
              {"config", {{"root", (disk / name).string()}}}};
    }
    // Made through the server, so that the server's own user owns it and can write below it.
    const auto made = dav->request("MKCOL", "/dav/" + name + "/");
    if (!made || made->status != 201) fail("the server did not make the collection " + name);
    return {{"providerType", "webdav"},
            {"displayName", name},
            {"config",
             {{"baseUrl", dav->base_url() + name + "/"},
              {"username", dav->username()},
              {"password", dav->password()}}}};
  }
};

// The seconds an fsync of every file and folder a reference wrote to a local folder takes: the
// local-folder provider forces each object and its folder before it answers, so a copy counts
// as done once its bytes are on disk too. Behind the WebDAV server nothing is forced on either
// side (the server does not force what it stores), so nothing is added there.
double forced(const Place& place, const std::string& name) {
  if (place.dav != nullptr) return 0.0;
  const auto began = Clock::now();
  bench::fsync_tree(place.disk / name, 16);
  return seconds_since(began);
}

struct Figures {
  std::vector<double> app, cp, rclone;
};

void print(const std::string& label, const Figures& f) {
  const double mib = static_cast<double>(kTotalBytes) / (1 << 20);
  const double app = median(f.app);
  const double cp = median(f.cp);
  const double rclone = median(f.rclone);
  std::printf("%-34s app sync_now %7.2f s (%7.1f MiB/s)   cp %6.2f s (%7.1f MiB/s)   rclone copy %6.2f s (%7.1f MiB/s)\n",
              label.c_str(), app, mib / app, cp, mib / cp, rclone, mib / rclone);
  std::printf("%-34s speed ratio app/rclone %.2f (goal >= 0.70)   app/cp %.2f\n", label.c_str(),
              rclone / app, cp / app);
  std::fflush(stdout);
}

// One import (`files` files making up 1 GiB) sent to each place in turn.
void run_case(const std::string& label, std::size_t files, const std::vector<Place>& places,
              const fs::path& scratch) {
  const fs::path data = scratch / ("data-" + std::to_string(files));
  const fs::path sources = scratch / ("sources-" + std::to_string(files));
  fs::create_directories(sources);
  bench::AppDriver app(data, 4, 4);
  const auto drive = app.call("drive_create", {{"passphrase", core::testing::kPassphrase}});
  const auto drive_id = bench::check(contracts::ids::DriveId::parse(drive.at("driveId").get<std::string>()));
  nlohmann::json paths = nlohmann::json::array();
  const std::size_t size = kTotalBytes / files;
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < files; ++i) {
    randombytes_buf(bytes.data(), bytes.size());
    const fs::path path = sources / ("file-" + std::to_string(i) + ".bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    paths.push_back(path.string());
  }
  if (app.call("nodes_import", {{"sourcePaths", paths}}).at("imported") != files) {
    fail("the import did not take every file");
  }
  fs::remove_all(sources);  // the page cache keeps no plaintext the runs could share
  app.call("settings_set", {{"syncEnabled", true}});
  const fs::path objects = core::paths::DrivePaths(data).objects_dir(drive_id);

  int run = 0;
  for (const Place& place : places) {
    Figures figures;
    std::string previous;
    for (int rep = 0; rep < kRepetitions; ++rep, ++run) {
      // A fresh provider made primary: every object is queued for it.
      const std::string name = "app-" + std::to_string(run);
      const auto added = app.call("providers_add", place.provider(name));
      app.call("providers_set_primary", {{"id", added.at("id")}});
      if (!previous.empty()) app.call("providers_remove", {{"id", previous}});
      previous = added.at("id").get<std::string>();
      if (app.call("sync_status").at("pendingUploads").get<std::int64_t>() == 0) {
        fail("nothing was queued for the new primary provider");
      }
      const auto began = Clock::now();
      app.call("sync_now");
      figures.app.push_back(seconds_since(began));
      if (app.call("sync_status").at("pendingUploads").get<std::int64_t>() != 0) {
        fail("sync_now left uploads behind");
      }

      const std::string copy = "cp-" + std::to_string(run);
      figures.cp.push_back(timed_command("cp -r " + quoted(objects) + " " + quoted(place.disk / copy)) +
                           forced(place, copy));
      const std::string mirrored = "rclone-" + std::to_string(run);
      figures.rclone.push_back(timed_command("rclone copy --config /dev/null " + quoted(objects) +
                                             " " + place.rclone_target(mirrored)) +
                               forced(place, mirrored));
      for (const std::string& folder : {name, copy, mirrored}) fs::remove_all(place.disk / folder);
    }
    print(label + " to " + place.label, figures);
  }
}

}  // namespace

int main() {
  if (sodium_init() < 0) fail("libsodium did not start");
  // The WebDAV server speaks plain HTTP on loopback; the application state reads the switch
  // when it is made.
  ::setenv("TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP", "1", 1);
  if (std::system("command -v rclone >/dev/null 2>&1") != 0) {
    std::printf("upload bench: rclone is not installed; nothing measured\n");
    return 0;
  }
  const base::testing::TempDir scratch("tamblorix-upload-bench");
  auto server = provider_api::test::DavServer::start(provider_api::test::DavServerKind::kApache);
  if (!server) fail("the WebDAV server did not start: " + server.error());
  const auto& dav = **server;
  const std::string obscured = output_of("rclone obscure '" + dav.password() + "'");

  const fs::path local = scratch.path() / "local";
  fs::create_directories(local);
  const std::vector<Place> places{
      {"a local folder", local, nullptr, ""},
      {"a loopback WebDAV server", dav.root(), &dav, obscured},
  };
  std::printf("upload of 1 GiB of imported files by the app's sync run, next to cp and rclone copy "
              "of the same sealed objects (median of %d)\n", kRepetitions);
  run_case("one file of 1 GiB", 1, places, scratch.path());
  run_case("256 files of 4 MiB", 256, places, scratch.path());
  return 0;
}
