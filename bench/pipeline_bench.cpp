// Import and export as the window runs them, next to references that do the same work, on the
// same disk, interleaved round by round (bench/rounds.hpp), for 1 GiB as one file, 1 GiB as 256
// files and 10,000 files of 4 KiB:
//   import  `nodes_import` through the command dispatcher into an unlocked drive (the window's
//           call: the files sealed into the object store, recorded, journalled) against
//           - the limit of this machine: the same pattern, sealing with XChaCha20-Poly1305 and
//             hashing with BLAKE3 as the import does, on as many threads as the import runs, with
//             the same fsync of every object file, rename, and fsync of each shard folder once
//             per 64 files (goal: at least 0.8 of its speed);
//           - restic's first backup into a fresh local repository, with restic's own key step
//             (`restic cat config`: start-up, key derivation, config read), timed alone in the
//             same round, taken off its time, so that both sides start from an unlocked key
//             (goal: at least 1.5 of its speed);
//           - `rclone copy` into a crypt remote over a local folder, followed by an fsync of
//             every file and folder it wrote, on as many threads as our syncs run (goal: at
//             least 1.3 of its speed).
//   export  `nodes_export` through the dispatcher, one call per file, as the window exports
//           (each file written beside its destination, forced to disk and renamed), against
//           `dd bs=4M conv=fsync` of the same plaintext, one file after another; before each side
//           every file it reads is read once, so that both start from a warm cache (goal: at
//           least 0.8 of its speed), for the 1 GiB file and the 256 files.
// restic and rclone lines are left out where the tools are missing (./scripts/setup installs
// them). Runs under the system's temporary folder; TAMBLORIX_BENCH_ROUNDS sets the rounds.
// Run alone: build/release/bench/pipeline_bench [1g|256|small]...
#include <blake3.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_calls.hpp"
#include "bench_support.hpp"
#include "disk.hpp"
#include "rounds.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"

namespace {

using namespace tamblorix;
using base::testing::TempDir;
using tamblorix::bench::Better;
using tamblorix::bench::Side;
using tamblorix::bench::fsync_path;
using tamblorix::bench::fsync_tree;
using tamblorix::bench::have;
using tamblorix::bench::must;
using tamblorix::bench::on_threads;
using tamblorix::bench::run;
namespace fs = std::filesystem;

constexpr std::size_t kPiece = core::import::kChunkSize;
constexpr std::size_t kSealOverhead = 40;
// The window hands over at most this many paths per import.
constexpr std::size_t kPathsPerCall = 10'000;
// Files whose objects share one fsync of their shard folders, as the import commits them.
constexpr std::size_t kFilesPerFolderSync = 64;

struct Shape {
  std::string key;   // the name given on the command line
  std::string what;  // the name printed
  std::size_t files;
  std::size_t bytes_per_file;
  // Exported too, one call per file as the window exports; not the 10,000 small files, whose
  // 10,000 calls per round would take most of an hour and are not a way the window is used.
  bool export_too;
};

// `shape.files` random files of `shape.bytes_per_file` bytes under `dir`.
std::vector<fs::path> make_sources(const fs::path& dir, const Shape& shape) {
  fs::create_directories(dir);
  std::vector<std::uint8_t> piece(kPiece);
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < shape.files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%05zu.bin", i);
    paths.push_back(dir / name);
    std::ofstream out(paths.back(), std::ios::binary);
    for (std::size_t left = shape.bytes_per_file; left > 0; left -= std::min(left, kPiece)) {
      const std::size_t n = std::min(left, kPiece);
      randombytes_buf(piece.data(), n);
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    }
  }
  return paths;
}

// Reads every file once, so that the side that reads them next starts from a warm cache.
void warm(const std::vector<fs::path>& files) {
  std::vector<std::uint8_t> piece(kPiece);
  for (const auto& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    must(fd >= 0, "open to warm");
    while (::read(fd, piece.data(), piece.size()) > 0) {
    }
    ::close(fd);
  }
}

void blake3_of(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data, size);
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
}

// What the import does to the disk and the CPU without its catalogue: every 4 MiB piece of
// every file (and one small manifest-sized object per file) hashed, sealed, hashed again,
// written to a temporary file in one of 256 shard folders, forced to disk and renamed; each
// shard folder forced once per 64 files. On as many threads as the import runs.
void limit_import(const std::vector<fs::path>& sources, std::size_t bytes_per_file,
                  const fs::path& into) {
  struct Object {
    std::size_t file;
    std::size_t offset;  // of the piece; kManifest for the file's manifest
    std::size_t size;
  };
  constexpr std::size_t kManifest = ~std::size_t{0};
  constexpr std::size_t kManifestBytes = 400;
  for (int shard = 0; shard < 256; ++shard) {
    char name[4];
    std::snprintf(name, sizeof name, "%02x", shard);
    fs::create_directories(into / name);
  }
  std::uint8_t key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
  randombytes_buf(key, sizeof key);
  for (std::size_t group = 0; group < sources.size(); group += kFilesPerFolderSync) {
    const std::size_t end = std::min(sources.size(), group + kFilesPerFolderSync);
    std::vector<Object> objects;
    for (std::size_t f = group; f < end; ++f) {
      for (std::size_t at = 0; at < bytes_per_file; at += kPiece) {
        objects.push_back({f, at, std::min(kPiece, bytes_per_file - at)});
      }
      objects.push_back({f, kManifest, kManifestBytes});
    }
    std::mutex touched_mutex;
    std::set<fs::path> touched;
    on_threads(core::import::kPipelineThreads, objects.size(), [&](std::size_t i) {
      thread_local std::vector<std::uint8_t> plain(kPiece), sealed(kPiece + kSealOverhead);
      const Object& object = objects[i];
      if (object.offset == kManifest) {
        randombytes_buf(plain.data(), object.size);
      } else {
        const int in = ::open(sources[object.file].c_str(), O_RDONLY | O_CLOEXEC);
        must(in >= 0 && ::pread(in, plain.data(), object.size, static_cast<off_t>(object.offset)) ==
                            static_cast<ssize_t>(object.size),
             "read source");
        ::close(in);
      }
      std::uint8_t digest[BLAKE3_OUT_LEN];
      blake3_of(plain.data(), object.size, digest);
      randombytes_buf(sealed.data(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
      crypto_aead_xchacha20poly1305_ietf_encrypt(
          sealed.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, nullptr, plain.data(),
          object.size, digest, sizeof digest, nullptr, sealed.data(), key);
      const std::size_t stored = object.size + kSealOverhead;
      blake3_of(sealed.data(), stored, digest);
      char name[40];
      std::snprintf(name, sizeof name, "%02x/%02x%02x%02x%02x", digest[0], digest[1], digest[2],
                    digest[3], digest[4]);
      const fs::path final_path = into / name;
      const fs::path temp = final_path.parent_path() / (".tmp-" + final_path.filename().string());
      const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      must(out >= 0 && ::write(out, sealed.data(), stored) == static_cast<ssize_t>(stored) &&
               ::fsync(out) == 0 && ::rename(temp.c_str(), final_path.c_str()) == 0,
           "write pattern");
      ::close(out);
      const std::lock_guard lock(touched_mutex);
      touched.insert(final_path.parent_path());
    });
    std::vector<fs::path> folders(touched.begin(), touched.end());
    on_threads(core::import::kPipelineThreads, folders.size(),
               [&](std::size_t i) { fsync_path(folders[i], O_DIRECTORY); });
  }
}

// `dd bs=4M conv=fsync` of every source into `into`, one after another.
void dd_export(const std::vector<fs::path>& sources, const fs::path& into) {
  fs::create_directories(into);
  std::vector<std::uint8_t> piece(kPiece);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const int in = ::open(sources[i].c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((into / sources[i].filename()).c_str(),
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

// restic's first backup of `folder` into a fresh repository made outside the timing, less
// restic's key step alone on that repository.
double restic_first_backup(const fs::path& folder, const fs::path& scratch) {
  const fs::path repo = scratch / "restic";
  ::setenv("RESTIC_PASSWORD", "benchmark-only", 1);
  run("restic init -q --repo '" + repo.string() + "' >/dev/null");
  const double backup = bench::seconds_of(
      [&] { run("restic backup -q --repo '" + repo.string() + "' '" + folder.string() + "'"); });
  const double key_step = bench::seconds_of(
      [&] { run("restic cat config -q --repo '" + repo.string() + "' >/dev/null"); });
  fs::remove_all(repo);
  return backup - key_step;
}

// `rclone copy` of `folder` into a crypt remote over a local folder, then an fsync of what it
// wrote.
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
  fs::create_directories(remote);
  ::setenv("RCLONE_CONFIG_TAMBLORIXBENCH_REMOTE", remote.c_str(), 1);
  const double seconds = bench::seconds_of([&] {
    run("rclone copy '" + folder.string() + "' tamblorixbench:");
    fsync_tree(remote, core::import::kPipelineThreads);
  });
  fs::remove_all(remote);
  return seconds;
}

// A data folder with a drive made through the dispatcher, unlocked; removed with the object.
struct AppDrive {
  TempDir data{"tamblorix-pipeline-drive"};
  bench::AppCalls app{data.path(), core::testing::kQuickKdf};
  AppDrive() { app.call("drive_create", {{"passphrase", core::testing::kPassphrase}}); }

  void import(const std::vector<fs::path>& sources) {
    for (std::size_t at = 0; at < sources.size(); at += kPathsPerCall) {
      nlohmann::json paths = nlohmann::json::array();
      for (std::size_t i = at; i < std::min(sources.size(), at + kPathsPerCall); ++i) {
        paths.push_back(sources[i].string());
      }
      const auto result = app.call("nodes_import", {{"sourcePaths", paths}});
      if (result.at("failed").get<std::uint64_t>() != 0) std::abort();
    }
  }

  // The root's files by name.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> ids;
    const auto listed = app.call("nodes_list");
    for (const auto& entry : listed.at("entries")) {
      ids[entry.at("name").get<std::string>()] = entry.at("id").get<std::string>();
    }
    return ids;
  }

  // Every object file of the store, for warming the cache before an export.
  std::vector<fs::path> objects() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(data.path())) {
      if (entry.is_regular_file() && entry.path().parent_path().parent_path().filename() ==
                                         "objects") {
        found.push_back(entry.path());
      }
    }
    return found;
  }
};

void measure(const Shape& shape, const fs::path& scratch, bool restic, bool rclone) {
  const fs::path source_dir = scratch / ("src-" + shape.key);
  const auto sources = make_sources(source_dir, shape);
  const double total = static_cast<double>(shape.files * shape.bytes_per_file);

  std::vector<Side> import_sides;
  std::vector<double> import_peaks;
  std::optional<AppDrive> imported;  // the last round's drive, for the export
  import_sides.push_back({"ours", [&] {
                            imported.reset();
                            imported.emplace();
                            bench::reset_peak_memory();
                            const double before = bench::memory_mib("VmRSS:");
                            const double seconds =
                                bench::seconds_of([&] { imported->import(sources); });
                            import_peaks.push_back(bench::memory_mib("VmHWM:") - before);
                            return seconds;
                          }});
  import_sides.push_back({"limit", [&] {
                            const fs::path into = scratch / "limit";
                            const double seconds = bench::seconds_of(
                                [&] { limit_import(sources, shape.bytes_per_file, into); });
                            fs::remove_all(into);
                            return seconds;
                          }});
  if (restic) {
    import_sides.push_back(
        {"restic", [&] { return restic_first_backup(source_dir, scratch); }});
  }
  if (rclone) {
    import_sides.push_back({"rclone", [&] { return rclone_crypt_copy(source_dir, scratch); }});
  }
  const auto import_times = bench::interleave(import_sides);

  constexpr double kMiB = 1 << 20;
  std::printf("%s: %.0f MiB; import %.1f MiB/s (peak +%.1f MiB)\n", shape.what.c_str(),
              total / kMiB, total / kMiB / import_times[0].median(),
              *std::ranges::max_element(import_peaks));
  const std::map<std::string, std::string> goals = {
      {"limit", ">= 0.8"}, {"restic", ">= 1.5"}, {"rclone", ">= 1.3"}};
  for (std::size_t i = 1; i < import_sides.size(); ++i) {
    const std::string& label = import_sides[i].label;
    std::string reference = label;
    if (label == "restic") reference = "restic -key step";
    if (label == "rclone") reference = "rclone +fsync";
    bench::print_ratio("import, " + shape.what, import_times[0], reference, import_times[i],
                       Better::kHigherSpeed, goals.at(label));
  }
  std::fflush(stdout);

  if (shape.export_too) {
    const auto ids = imported->files();
    const auto objects = imported->objects();
    std::vector<Side> export_sides;
    export_sides.push_back({"ours", [&] {
                              const TempDir out("tamblorix-pipeline-out");
                              warm(objects);
                              return bench::seconds_of([&] {
                                for (const auto& source : sources) {
                                  const std::string name = source.filename().string();
                                  imported->app.call("nodes_export",
                                                     {{"nodeId", ids.at(name)},
                                                      {"destPath", (out.path() / name).string()},
                                                      {"overwrite", false}});
                                }
                              });
                            }});
    export_sides.push_back({"dd", [&] {
                              const TempDir out("tamblorix-pipeline-out");
                              warm(sources);
                              return bench::seconds_of([&] { dd_export(sources, out.path()); });
                            }});
    const auto export_times = bench::interleave(export_sides);
    std::printf("%s: export %.1f MiB/s\n", shape.what.c_str(),
                total / kMiB / export_times[0].median());
    bench::print_ratio("export, " + shape.what, export_times[0], "dd conv=fsync",
                       export_times[1], Better::kHigherSpeed, ">= 0.8");
  }
  fs::remove_all(source_dir);
}

}  // namespace

int main(int argc, char** argv) {
  must(sodium_init() >= 0, "sodium_init");
  const TempDir scratch("tamblorix-bench");
  const bool restic = have("restic");
  const bool rclone = have("rclone");
  if (!restic || !rclone) std::printf("(restic or rclone missing: those references are left out)\n");
  const std::vector<Shape> shapes = {
      {"1g", "1 GiB as 1 file", 1, std::size_t{1} << 30, true},
      {"256", "1 GiB as 256 files", 256, std::size_t{4} << 20, true},
      {"small", "10,000 files of 4 KiB", 10'000, 4096, false},
  };
  const std::set<std::string> asked(argv + 1, argv + argc);
  for (const auto& shape : shapes) {
    if (asked.empty() || asked.contains(shape.key)) measure(shape, scratch.path(), restic, rclone);
  }
  return 0;
}
