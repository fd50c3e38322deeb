// The manifest of a 1 TiB file (262,144 chunk entries of 4 MiB) written, sealed and stored in a
// file, then read from the file, opened and read back as export does, with the peak resident memory of each step: reading from the parser's events
// next to the reading of a whole value tree (the hardened parse into a tree, then the tree read),
// measured in the same run. The goal is 64 MiB for each step. Figures only.
#include <malloc.h>
#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "bench_support.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/manifest/seal.hpp"

namespace {

using namespace tamblorix;
using manifest::format::ChunkEntry;
using manifest::format::Manifest;
using tamblorix::bench::check;
using tamblorix::bench::memory_mib;
using tamblorix::bench::reset_peak_memory;

constexpr std::uint64_t kEntries = 262'144;
constexpr std::uint64_t kChunk = 4'194'304;
constexpr std::string_view kDrive = "bench-drive";

struct Figure {
  double seconds;
  double peak_mib;   // the process's peak resident memory during the step
  double start_mib;  // what it held when the step began
};

Figure measure(const std::function<void()>& step) {
  // What the step before freed goes back to the system, so that each peak is the step's own.
  malloc_trim(0);
  const double start_mib = memory_mib("VmRSS:");
  reset_peak_memory();
  const auto start = std::chrono::steady_clock::now();
  step();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, memory_mib("VmHWM:"), start_mib};
}

void store(const std::filesystem::path& path, const crypto::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

crypto::Bytes load(const std::filesystem::path& path) {
  crypto::Bytes bytes(std::filesystem::file_size(path));
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const auto node = contracts::ids::NodeId::generate();
  const auto version = contracts::ids::VersionId::generate();
  std::vector<std::uint8_t> key(32);
  randombytes_buf(key.data(), key.size());
  const double before = memory_mib("VmRSS:");

  const base::testing::TempDir scratch("tamblorix-manifest-bench");
  const auto object = scratch.path() / "manifest";
  std::uint64_t stored_bytes = 0;
  const Figure written = measure([&] {
    std::vector<ChunkEntry> chunks(kEntries);
    for (std::uint64_t i = 0; i < kEntries; ++i) {
      chunks[i] = ChunkEntry{.index = i,
                             .object_id = contracts::ids::ObjectId::generate(),
                             .plaintext_size = kChunk,
                             .ciphertext_size = kChunk + 40,
                             .ciphertext_hash = crypto::Bytes(32, static_cast<std::uint8_t>(i)),
                             .compression = "none"};
    }
    const Manifest built = Manifest::build(node, version, std::move(chunks));
    const auto sealed = check(manifest::seal::seal_manifest(key, kDrive, built));
    store(object, sealed);
    stored_bytes = sealed.size();
  });
  const double stored_mib = static_cast<double>(stored_bytes) / (1 << 20);

  std::uint64_t streamed_total = 0;
  const Figure streamed = measure([&] {
    const Manifest opened =
        check(manifest::seal::open_manifest(key, kDrive, node, version, load(object)));
    streamed_total = opened.file_size;
  });

  std::uint64_t tree_total = 0;
  const Figure tree = measure([&] {
    const auto aad = manifest::seal::manifest_aad(kDrive, node, version);
    const auto text = check(crypto::aead::open_secret_bytes(key, aad, load(object)));
    const auto value =
        check(crypto::jsonguard::parse_hardened(text.span(), manifest::seal::kJsonLimits));
    const Manifest opened = check(manifest::format::from_json(value));
    check(opened.validate());
    tree_total = opened.file_size;
  });
  if (streamed_total != kEntries * kChunk || tree_total != streamed_total) return 1;

  std::printf("manifest of %llu entries: %.1f MiB sealed; process held %.1f MiB before\n",
              static_cast<unsigned long long>(kEntries), stored_mib, before);
  const auto line = [](const char* what, const Figure& f) {
    std::printf("%-26s %6.2f s  from %6.1f MiB  peak %6.1f MiB  (%.2f of the 64 MiB goal)\n",
                what, f.seconds, f.start_mib, f.peak_mib, f.peak_mib / 64);
  };
  line("write and seal", written);
  line("open, read from events", streamed);
  line("open, read a value tree", tree);
  std::printf("events / tree: memory %.2f, time %.2f\n", streamed.peak_mib / tree.peak_mib,
              streamed.seconds / tree.seconds);
  return 0;
}
