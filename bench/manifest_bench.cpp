// The manifest of a 1 TiB file (262,144 chunk entries of 4 MiB) written, sealed and stored in a
// file, then read from the file, opened and read back, with the peak resident memory and time of
// each step. Entry by entry, as import and export do, next to the references measured in the
// same run: the whole entry list written and read, and the reading of a whole value tree (the
// hardened parse into a tree, then the tree read). The goal is 64 MiB for writing and reading
// back. Figures only.
#include <malloc.h>
#include <sodium.h>

#include <algorithm>
#include <array>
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
constexpr int kRounds = 3;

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
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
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
  const auto entry = [](std::uint64_t i) {
    return ChunkEntry{.index = i,
                      .object_id = contracts::ids::ObjectId::generate(),
                      .plaintext_size = kChunk,
                      .ciphertext_size = kChunk + 40,
                      .ciphertext_hash = crypto::Bytes(32, static_cast<std::uint8_t>(i)),
                      .compression = "none"};
  };

  // As import writes it: each entry handed over as its chunk is stored, none kept.
  std::uint64_t stored_bytes = 0;
  const auto streamed_write_step = [&] {
    manifest::seal::ManifestSealer sealer(node, version, kEntries);
    for (std::uint64_t i = 0; i < kEntries; ++i) sealer.add(entry(i));
    const auto sealed = check(std::move(sealer).seal(key, kDrive));
    store(object, sealed);
    stored_bytes = sealed.size();
  };
  // The reference: the whole list first, then the manifest built from it and sealed.
  const auto list_write_step = [&] {
    std::vector<ChunkEntry> chunks;
    chunks.reserve(kEntries);
    for (std::uint64_t i = 0; i < kEntries; ++i) chunks.push_back(entry(i));
    const Manifest built = Manifest::build(node, version, std::move(chunks));
    const auto sealed = check(manifest::seal::seal_manifest(key, kDrive, built));
    if (sealed.size() != stored_bytes) std::abort();
  };

  // As export reads it: opened where it lies, checked, then each entry looked at and dropped.
  std::uint64_t streamed_total = 0;
  const auto streamed_read_step = [&] {
    const auto opened =
        check(manifest::seal::open_manifest_entries(key, kDrive, node, version, load(object)));
    streamed_total = 0;
    std::uint64_t index = 0;
    const bool all = opened.for_each_chunk([&](const ChunkEntry& chunk) {
      streamed_total += chunk.plaintext_size;
      return chunk.index == index++;
    });
    if (!all || opened.head().file_size != streamed_total) std::abort();
  };

  std::uint64_t list_total = 0;
  const auto list_read_step = [&] {
    const Manifest opened =
        check(manifest::seal::open_manifest(key, kDrive, node, version, load(object)));
    list_total = opened.file_size;
  };

  std::uint64_t tree_total = 0;
  const auto tree_read_step = [&] {
    const auto aad = manifest::seal::manifest_aad(kDrive, node, version);
    const auto text = check(crypto::aead::open_secret_bytes(key, aad, load(object)));
    const auto value =
        check(crypto::jsonguard::parse_hardened(text.span(), manifest::seal::kJsonLimits));
    const Manifest opened = check(manifest::format::from_json(value));
    check(opened.validate());
    tree_total = opened.file_size;
  };
  // Interleaved rounds, against the machine's other load: each step's best time and highest
  // peak.
  const std::array<std::function<void()>, 5> steps = {
      streamed_write_step, list_write_step, streamed_read_step, list_read_step, tree_read_step};
  std::array<Figure, 5> figures;
  figures.fill(Figure{.seconds = 1e9, .peak_mib = 0, .start_mib = 0});
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Figure f = measure(steps[i]);
      figures[i] = Figure{.seconds = std::min(figures[i].seconds, f.seconds),
                          .peak_mib = std::max(figures[i].peak_mib, f.peak_mib),
                          .start_mib = std::max(figures[i].start_mib, f.start_mib)};
    }
  }
  const auto& [streamed_write, list_write, streamed_read, list_read, tree_read] = figures;
  if (streamed_total != kEntries * kChunk || list_total != streamed_total ||
      tree_total != streamed_total) {
    return 1;
  }

  std::printf("manifest of %llu entries: %.1f MiB sealed; process held %.1f MiB before\n",
              static_cast<unsigned long long>(kEntries),
              static_cast<double>(stored_bytes) / (1 << 20), before);
  const auto line = [](const char* what, const Figure& f) {
    std::printf("%-34s %6.2f s  from %6.1f MiB  peak %6.1f MiB  (%.2f of the 64 MiB goal)\n", what,
                f.seconds, f.start_mib, f.peak_mib, f.peak_mib / 64);
  };
  line("write and seal, entry by entry", streamed_write);
  line("write and seal, from a list", list_write);
  line("open, read entry by entry", streamed_read);
  line("open, read into a list", list_read);
  line("open, read a value tree", tree_read);
  const double streamed_peak = std::max(streamed_write.peak_mib, streamed_read.peak_mib);
  std::printf("written and read back entry by entry: peak %.1f MiB, %.2f of the 64 MiB goal (%s)\n",
              streamed_peak, streamed_peak / 64, streamed_peak <= 64 ? "met" : "not met");
  std::printf(
      "entry by entry / list: write memory %.2f, time %.2f; read memory %.2f, time %.2f\n",
      streamed_write.peak_mib / list_write.peak_mib, streamed_write.seconds / list_write.seconds,
      streamed_read.peak_mib / list_read.peak_mib, streamed_read.seconds / list_read.seconds);
  std::printf("entry by entry / value tree: read memory %.2f, time %.2f\n",
              streamed_read.peak_mib / tree_read.peak_mib,
              streamed_read.seconds / tree_read.seconds);
  return 0;
}
