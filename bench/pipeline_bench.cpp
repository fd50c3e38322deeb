// Import and export of 1 GiB, as one file and as 256 files of 4 MiB, each run next to its
// reference pattern in the same process, interleaved round by round, on the same disk:
//   import  against the one-thread durable write pattern: read 4 MiB, write it to a temporary
//           file, fsync, rename, fsync of the folder, per 4 MiB;
//   export  against a dd-like copy (`dd bs=4M conv=fsync`): read 4 MiB, write it, fsync at the
//           end of each file, one file after another. One file goes through export_file, the
//           256 through one export_files batch.
// Where restic and rclone are installed, the import is also set against restic's first backup
// and `rclone copy` into a crypt remote followed by sync(1), run as their own processes.
// Each line gives both throughputs, their ratio (ours / reference, higher is better; medians of
// the rounds) and the peak resident memory of our run above what the process held before it.
// Runs under the system's temporary folder. Figures only: nothing here fails on speed.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/exporting.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"

namespace {

using namespace tamblorix;
using base::testing::TempDir;
using contracts::ids::NodeId;
using tamblorix::bench::check;
using tamblorix::bench::memory_mib;
using tamblorix::bench::reset_peak_memory;
namespace fs = std::filesystem;

constexpr std::size_t kPiece = core::import::kChunkSize;
constexpr std::size_t kTotal = std::size_t{1} << 30;
// Rounds of each measurement; TAMBLORIX_BENCH_ROUNDS overrides it for a quick look.
int rounds() {
  const char* set = std::getenv("TAMBLORIX_BENCH_ROUNDS");
  return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : 3;
}

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();
  }
}

// `files` random files adding up to kTotal.
std::vector<fs::path> make_sources(const fs::path& dir, std::size_t files) {
  fs::create_directories(dir);
  std::vector<std::uint8_t> piece(kPiece);
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < files; ++i) {
    paths.push_back(dir / std::to_string(i));
    std::ofstream out(paths.back(), std::ios::binary);
    for (std::size_t left = kTotal / files; left > 0; left -= std::min(left, kPiece)) {
      randombytes_buf(piece.data(), piece.size());
      out.write(reinterpret_cast<const char*>(piece.data()),
                static_cast<std::streamsize>(std::min(left, kPiece)));
    }
  }
  return paths;
}

// The durable write pattern, one thread, for every 4 MiB of the sources.
void reference_import(const std::vector<fs::path>& sources, const fs::path& into) {
  fs::create_directories(into);
  const int folder = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  must(folder >= 0, "open folder");
  std::vector<std::uint8_t> piece(kPiece + 40);
  std::size_t n = 0;
  for (const auto& source : sources) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    must(in >= 0, "open source");
    for (;;) {
      const ssize_t got = ::read(in, piece.data(), kPiece);
      must(got >= 0, "read");
      if (got == 0) break;
      const auto temp = into / ".tmp";
      const auto final_path = into / std::to_string(n++);
      const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      must(out >= 0 && ::write(out, piece.data(), got + 40) == got + 40 && ::fsync(out) == 0 &&
               ::rename(temp.c_str(), final_path.c_str()) == 0 && ::fsync(folder) == 0,
           "write pattern");
      ::close(out);
    }
    ::close(in);
  }
  ::close(folder);
}

// `dd bs=4M conv=fsync` of every source into `into`.
void reference_export(const std::vector<fs::path>& sources, const fs::path& into) {
  fs::create_directories(into);
  std::vector<std::uint8_t> piece(kPiece);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const int in = ::open(sources[i].c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((into / std::to_string(i)).c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    must(in >= 0 && out >= 0, "open");
    for (;;) {
      const ssize_t got = ::read(in, piece.data(), piece.size());
      must(got >= 0, "read");
      if (got == 0) break;
      must(::write(out, piece.data(), static_cast<std::size_t>(got)) == got, "write");
    }
    must(::fsync(out) == 0, "fsync");
    ::close(in);
    ::close(out);
  }
}

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void run(const std::string& command) { must(std::system(command.c_str()) == 0, command.c_str()); }

// restic's first backup of `folder` into a repository made outside the timing.
double restic_first_backup(const fs::path& folder, const fs::path& scratch) {
  const fs::path repo = scratch / "restic";
  ::setenv("RESTIC_PASSWORD", "benchmark-only", 1);
  run("restic init -q --repo '" + repo.string() + "' >/dev/null");
  const double seconds = seconds_of(
      [&] { run("restic backup -q --repo '" + repo.string() + "' '" + folder.string() + "'"); });
  fs::remove_all(repo);
  return seconds;
}

// `rclone copy` of `folder` into a crypt remote over a local folder, then sync(1), so that the
// copy is on disk as ours is.
double rclone_crypt_copy(const fs::path& folder, const fs::path& scratch) {
  static const bool configured = [] {
    FILE* obscure = ::popen("rclone obscure benchmark-only", "r");
    must(obscure != nullptr, "rclone obscure");
    char line[256] = {};
    must(std::fgets(line, sizeof line, obscure) != nullptr, "rclone obscure");
    ::pclose(obscure);
    std::string password(line);
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
      password.pop_back();
    }
    ::setenv("RCLONE_CONFIG_TAMBLORIXBENCH_TYPE", "crypt", 1);
    ::setenv("RCLONE_CONFIG_TAMBLORIXBENCH_PASSWORD", password.c_str(), 1);
    return true;
  }();
  (void)configured;
  const fs::path remote = scratch / "rclone";
  ::setenv("RCLONE_CONFIG_TAMBLORIXBENCH_REMOTE", remote.c_str(), 1);
  const double seconds = seconds_of(
      [&] { run("rclone copy '" + folder.string() + "' tamblorixbench: && sync"); });
  fs::remove_all(remote);
  return seconds;
}

std::vector<NodeId> import_all(core::testing::UnlockedDrive& drive,
                               const std::vector<fs::path>& sources) {
  std::vector<core::import::ImportSource> batch;
  for (const auto& source : sources) batch.push_back({source, source.filename().string()});
  std::vector<NodeId> nodes;
  for (auto& result : core::import::import_files(drive.db(), drive.session(), drive.store(),
                                                 drive.root(), batch)) {
    nodes.push_back(check(std::move(result)).node_id);
  }
  return nodes;
}

// One file through export_file, many through one batch.
void export_all(core::testing::UnlockedDrive& drive, const std::vector<NodeId>& nodes,
                const fs::path& out) {
  if (nodes.size() == 1) {
    check(core::exporting::export_file(drive.db(), drive.session(), drive.store(), nodes[0],
                                       (out / "0").string(), true));
    return;
  }
  std::vector<core::exporting::ExportTarget> targets;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    targets.push_back({nodes[i], (out / std::to_string(i)).string(), true});
  }
  for (auto& result :
       core::exporting::export_files(drive.db(), drive.session(), drive.store(), targets)) {
    check(std::move(result));
  }
}

struct Figures {
  std::vector<double> ours, reference, peak, restic, rclone;
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void print(const char* what, const Figures& f) {
  constexpr double kMiB = 1 << 20;
  const double ours = kTotal / kMiB / median(f.ours);
  const double reference = kTotal / kMiB / median(f.reference);
  std::printf("%-24s ours %7.1f MiB/s  reference %7.1f MiB/s  ratio %.2f  peak +%.1f MiB\n", what,
              ours, reference, ours / reference, median(f.peak));
  for (const auto& [tool, times] : {std::pair{"restic backup", &f.restic},
                                    std::pair{"rclone copy+sync", &f.rclone}}) {
    if (times->empty()) continue;
    const double theirs = kTotal / kMiB / median(*times);
    std::printf("%-24s ours %7.1f MiB/s  %-16s %7.1f MiB/s  ratio %.2f\n", what, ours, tool,
                theirs, ours / theirs);
  }
  std::fflush(stdout);
}

}  // namespace

int main() {
  must(sodium_init() >= 0, "sodium_init");
  const TempDir scratch("tamblorix-bench");
  const bool restic = have("restic");
  const bool rclone = have("rclone");
  if (!restic || !rclone) std::printf("(restic or rclone missing: those references are left out)\n");
  for (const std::size_t files : {std::size_t{1}, std::size_t{256}}) {
    const auto sources = make_sources(scratch / ("src" + std::to_string(files)), files);
    Figures import_figures, export_figures;
    for (int round = 0; round < rounds(); ++round) {
      const fs::path reference_dir = scratch / "reference";
      import_figures.reference.push_back(
          seconds_of([&] { reference_import(sources, reference_dir); }));
      fs::remove_all(reference_dir);
      const fs::path folder = sources.front().parent_path();
      if (restic) import_figures.restic.push_back(restic_first_backup(folder, scratch.path()));
      if (rclone) import_figures.rclone.push_back(rclone_crypt_copy(folder, scratch.path()));

      std::vector<NodeId> nodes;
      core::testing::UnlockedDrive drive(core::testing::UnlockedDrive::Keys::kRandom);
      reset_peak_memory();
      const double before = memory_mib("VmRSS:");
      import_figures.ours.push_back(seconds_of([&] { nodes = import_all(drive, sources); }));
      import_figures.peak.push_back(memory_mib("VmHWM:") - before);

      export_figures.reference.push_back(
          seconds_of([&] { reference_export(sources, reference_dir); }));
      fs::remove_all(reference_dir);

      const fs::path out = drive.dir() / "out";
      fs::create_directories(out);
      reset_peak_memory();
      const double before_export = memory_mib("VmRSS:");
      export_figures.ours.push_back(seconds_of([&] { export_all(drive, nodes, out); }));
      export_figures.peak.push_back(memory_mib("VmHWM:") - before_export);
    }
    const std::string shape = files == 1 ? "1 GiB as 1 file" : "1 GiB as 256 files";
    print(("import, " + shape).c_str(), import_figures);
    print(("export, " + shape).c_str(), export_figures);
    fs::remove_all(scratch / ("src" + std::to_string(files)));
  }
  return 0;
}
