// Import and export throughput on a real catalogue and object store, each next to the two
// baselines that bound it, measured in the same run:
//   Import/Export      256 MiB as 64 files of 4 MiB and as one file of 256 MiB (MB/s and the
//                      peak resident memory of the run, which should stay a few chunks high);
//   CpuSeal/CpuOpen    the bare per-chunk CPU pipeline: BLAKE3, XChaCha20-Poly1305, BLAKE3,
//                      straight libsodium and BLAKE3 calls on one thread;
//   WritePattern       the import's disk pattern alone: a 4 MiB write, fsync, rename, folder
//                      fsync per chunk;
//   ReadWrite          the export's disk pattern alone: read 4 MiB, append it to one file,
//                      one fsync at the end.
// Runs under the system's temporary folder, on whatever disk that is.
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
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
using tamblorix::bench::peak_memory_mib;
using tamblorix::bench::reset_peak_memory;

constexpr std::size_t kChunk = core::import::kChunkSize;
// 268,435,456 bytes. With 64 files each is exactly one 4 MiB chunk; with one file, the same amount
// passes through as 64 chunks.
constexpr std::size_t kTotal = 256ULL << 20;

// A drive with its root folder, a store and `files` plaintext files that add up to kTotal.
struct Drive {
  core::testing::UnlockedDrive drive{core::testing::UnlockedDrive::Keys::kRandom};
  std::vector<std::filesystem::path> sources;

  explicit Drive(std::size_t files) {
    std::filesystem::create_directory(drive.dir() / "src");
    std::filesystem::create_directory(drive.dir() / "out");
    // The file count must be non-zero and divide kTotal, or the remainder is dropped and the
    // reported rate would count bytes that were not there. This buffer is as large as one file, up
    // to 256 MiB, and is released when the constructor returns, before the callers reset the peak
    // memory.
    std::vector<char> bytes(kTotal / files);
    randombytes_buf(bytes.data(), bytes.size());
    for (std::size_t i = 0; i < files; ++i) {
      sources.push_back(drive.dir() / "src" / std::to_string(i));
      // The stream is a temporary, so it is flushed and closed at the end of the statement, before
      // an import opens the file.
      std::ofstream(sources.back(), std::ios::binary).write(bytes.data(), bytes.size());
    }
  }

  // Imports each source in turn and returns the node ids in the order of the sources. Every file
  // goes under the root with the same name, also when called again, so this relies on import_file
  // accepting duplicate names; check aborts on an error.
  std::vector<NodeId> import_all() {
    std::vector<NodeId> nodes;
    for (const auto& source : sources) {
      nodes.push_back(check(core::import::import_file(drive.db(), drive.session(), drive.store(),
                                                      drive.root(), source, "f"))
                          .node_id);
    }
    return nodes;
  }
};

void BM_Import(benchmark::State& state) {
  Drive drive(static_cast<std::size_t>(state.range(0)));
  // Comes after the drive is built, so that the buffer used to write the sources does not count.
  // The peak restarts from the memory resident now, not from zero, so the figure includes the
  // process's own footprint.
  reset_peak_memory();
  for (auto _ : state) drive.import_all();
  state.counters["peak_MiB"] = peak_memory_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
// Real time, because waiting for fsync uses no CPU time and would otherwise be missing from the
// rate. Two iterations import 512 MiB in total into the same drive.
BENCHMARK(BM_Import)->ArgName("files")->Arg(64)->Arg(1)->Iterations(2)->UseRealTime();

void BM_Export(benchmark::State& state) {
  Drive drive(static_cast<std::size_t>(state.range(0)));
  // The import is only preparation: it runs before the timed loop and before the peak is reset, so
  // neither figure includes it.
  const auto nodes = drive.import_all();
  reset_peak_memory();
  for (auto _ : state) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // The names depend on the index alone, so the second iteration exports onto the files of the
      // first.
      const auto out = drive.drive.dir() / "out" / std::to_string(i);
      check(core::exporting::export_file(drive.drive.db(), drive.drive.session(),
                                         drive.drive.store(), nodes[i], out.string(), true));
    }
  }
  state.counters["peak_MiB"] = peak_memory_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Export)->ArgName("files")->Arg(64)->Arg(1)->Iterations(2)->UseRealTime();

// Plain, unkeyed hash in one call; `out` must have room for BLAKE3_OUT_LEN bytes.
void blake3_of(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data, size);
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
}

// 24 bytes of nonce plus 16 of tag, so a sealed 4 MiB chunk takes 4,194,344 bytes.
constexpr std::size_t kOverhead =
    crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;

void BM_BaselineCpuSeal(benchmark::State& state) {
  std::vector<std::uint8_t> plain(kChunk), sealed(kChunk + kOverhead);
  std::uint8_t key[32], digest[BLAKE3_OUT_LEN];
  randombytes_buf(plain.data(), plain.size());
  randombytes_buf(key, sizeof key);
  for (auto _ : state) {
    blake3_of(plain.data(), plain.size(), digest);
    randombytes_buf(sealed.data(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    // The plaintext's digest goes in as associated data, so the first hash is really used before
    // the second one overwrites it. The nonce just drawn stays at the front of `sealed`, and the
    // ciphertext and tag fill the rest exactly.
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        sealed.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, nullptr, plain.data(),
        plain.size(), digest, sizeof digest, nullptr, sealed.data(), key);
    blake3_of(sealed.data(), sealed.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_BaselineCpuSeal)->UseRealTime();

void BM_BaselineCpuOpen(benchmark::State& state) {
  std::vector<std::uint8_t> plain(kChunk), sealed(kChunk + kOverhead);
  std::uint8_t key[32], digest[BLAKE3_OUT_LEN] = {};
  randombytes_buf(plain.data(), plain.size());
  randombytes_buf(key, sizeof key);
  randombytes_buf(sealed.data(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  // Sealed once, outside the loop, with no associated data. The decryption below has to pass none
  // either, or the tag check fails.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, nullptr, plain.data(),
      plain.size(), nullptr, 0, nullptr, sealed.data(), key);
  for (auto _ : state) {
    // The seal's steps in reverse: hash the sealed bytes, open them, hash the plaintext. Opening
    // writes back the same plaintext, so every pass does equal work.
    blake3_of(sealed.data(), sealed.size(), digest);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            plain.data(), nullptr, nullptr,
            sealed.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            sealed.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, nullptr, 0, sealed.data(),
            key) != 0) {
      state.SkipWithError("open failed");
    }
    blake3_of(plain.data(), plain.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_BaselineCpuOpen)->UseRealTime();

void BM_BaselineWritePattern(benchmark::State& state) {
  const TempDir dir("tamblorix-bench");
  // Kept open for the whole run, so that a pass pays for the folder's fsync but not for opening
  // it.
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::uint8_t> bytes(kChunk + kOverhead);
  randombytes_buf(bytes.data(), bytes.size());
  std::size_t n = 0;
  for (auto _ : state) {
    const auto temp = dir / ".tmp";
    // Cycles through 64 names: pass 64 replaces file 0 again, which holds disk use near 256 MiB
    // however many passes run.
    const auto final_path = dir / std::to_string(n++ % 64);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The order matters for durability: the contents reach the disk before the rename gives them
    // their final name, and the folder's fsync then makes the rename itself last. The temporary
    // file lies in the same folder, so the rename never crosses file systems.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::rename(temp.c_str(), final_path.c_str()) != 0 ||
        ::fsync(dir_fd) != 0) {
      state.SkipWithError("write pattern failed");
    }
    ::close(fd);
  }
  ::close(dir_fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_BaselineWritePattern)->UseRealTime();

void BM_BaselineReadWrite(benchmark::State& state) {
  const TempDir dir("tamblorix-bench");
  std::vector<std::uint8_t> bytes(kChunk + kOverhead);
  randombytes_buf(bytes.data(), bytes.size());
  // 64 chunk files of sealed size, 256 MiB of payload like kTotal. They have just been written, so
  // the reads below may come from the page cache instead of the disk.
  for (std::size_t i = 0; i < 64; ++i) {
    std::ofstream(dir / std::to_string(i), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  for (auto _ : state) {
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (std::size_t i = 0; i < 64; ++i) {
      const int in = ::open((dir / std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t got = ::read(in, bytes.data(), bytes.size());
      ::close(in);
      // Reads a sealed-size file but writes only kChunk bytes, since an exported file does not
      // contain the nonce and tag.
      if (got <= 0 || ::write(out, bytes.data(), kChunk) != static_cast<ssize_t>(kChunk)) {
        state.SkipWithError("read or write failed");
      }
    }
    // A single fsync after all 64 appends, inside the timed pass; without it the figure could
    // reflect writes that only reached memory.
    if (::fsync(out) != 0) state.SkipWithError("fsync failed");
    ::close(out);
  }
  // One pass moves 64 chunks, unlike the other baselines, where a pass is a single chunk.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 64 * kChunk));
}
BENCHMARK(BM_BaselineReadWrite)->UseRealTime();

}  // namespace
