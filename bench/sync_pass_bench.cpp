// One sync pass pulling and applying N journal entries of another device (folder creates,
// renames and moves), next to a reference that checks the same entries bare: for each, the
// Ed25519 signature of its canonical bytes (crypto_sign_verify_detached), its chain hash and its
// payload hash (BLAKE3), as the pass checks them. For N = 1,000 and 10,000, over the same
// rounds, interleaved (bench/rounds.hpp): each round's pass runs on a device of its own that has
// pulled nothing yet (goal: the pass within 2x of the reference).
// Also printed: the peak resident memory of a pass above what the process held before it (the
// goal: no growth from 1,000 to 10,000 pending), and the statements the first pass ran and had
// to prepare (misses of the catalogue's statement cache: distinct statement objects seen by
// SQLite's tracer).
// The provider is the in-memory one, so the figures are those of the pass itself. Figures only:
// nothing here fails on speed. Run alone: build/release/bench/sync_pass_bench.
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "rounds.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "tamblorix/sync/testing/shared_drive.hpp"
#include "tree_changes.hpp"

namespace {

using namespace tamblorix;
using sync::testing::Device;
using sync::testing::SharedDrive;

// What SQLite's tracer saw on one connection.
struct Statements {
  std::size_t run = 0;
  std::set<const void*> objects;
};

int on_trace(unsigned, void* context, void* statement, void*) {
  auto* seen = static_cast<Statements*>(context);
  ++seen->run;
  seen->objects.insert(statement);
  return 0;
}

// One entry as the reference checks it.
struct Checked {
  base::Bytes canonical;
  sync::journal::Signature signature;
  sync::journal::Hash entry_hash;
  base::Bytes payload;
  sync::journal::Hash payload_hash;
};

// The entries `reader` stored of `writer`, as the reference checks them.
std::vector<Checked> stored_entries(Device& reader, const Device& writer) {
  std::vector<Checked> entries;
  for (std::uint64_t seq = 1;; ++seq) {
    const auto row =
        bench::check(sync::store_rows::entry_by_seq(reader.db(), reader.drive(), writer.text(), seq));
    if (!row) break;
    auto entry = bench::check(row->to_signed_entry());
    entries.push_back({sync::journal::canonical_bytes_v1(entry.format_version, entry.fields(),
                                                         entry.payload_hash),
                       entry.signature, entry.entry_hash, std::move(entry.payload),
                       entry.payload_hash});
  }
  return entries;
}

void measure(std::size_t count) {
  // The writer, a first reader whose pass is traced and gives the reference its entries, and
  // one fresh reader per timed round.
  SharedDrive d(2 + static_cast<std::size_t>(bench::rounds()));
  Device& a = d[0];
  auto memory = std::make_shared<provider_api::testing::MemoryProvider>();
  bench::change_tree(a, count);
  bench::check(a.sync(*memory));

  Statements statements;
  d[1].reopen(
      [&](sqlite3* raw) { sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, on_trace, &statements); });
  const auto first = bench::check(d[1].sync(*memory));
  const std::vector<Checked> entries = stored_entries(d[1], a);
  if (entries.size() < count) std::abort();
  const auto& key = a.identity().signing_key().public_bytes();

  double peak = 0;
  double resident = 0;
  std::size_t next_reader = 2;
  const auto pass = [&] {
    Device& b = d[next_reader++];
    bench::reset_peak_memory();
    resident = bench::memory_mib("VmRSS:");
    std::uint64_t pulled = 0;
    const double seconds = bench::seconds_of([&] { pulled = bench::check(b.sync(*memory)).counts.pulled; });
    // Each reader before it published a few entries of its own, which this one pulls too: at
    // least every entry the first reader pulled, never fewer.
    if (pulled < first.counts.pulled) std::abort();
    peak = std::max(peak, bench::peak_memory_mib() - resident);
    return seconds;
  };
  const auto reference = [&] {
    return bench::seconds_of([&] {
      for (const auto& e : entries) {
        if (crypto_sign_verify_detached(e.signature.data(), e.canonical.data(),
                                        e.canonical.size(), key.data()) != 0 ||
            sync::journal::chain_hash(e.canonical, e.signature) != e.entry_hash ||
            crypto::blake3::blake3_hash(e.payload) != e.payload_hash) {
          std::abort();
        }
      }
    });
  };
  const auto timings = bench::interleave({{"pass", pass}, {"verify and hash", reference}});

  std::printf(
      "pending %6zu: pulled %llu, applied %llu; peak %.1f MiB above %.1f MiB; statements run %zu, "
      "prepared %zu\n",
      count, static_cast<unsigned long long>(first.counts.pulled),
      static_cast<unsigned long long>(first.counts.applied), peak, resident, statements.run,
      statements.objects.size());
  bench::print_ratio("sync pass, " + std::to_string(count) + " entries", timings[0],
                     "verify and hash", timings[1], bench::Better::kLowerTime, "<= 2");
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  for (const std::size_t count : {std::size_t{1000}, std::size_t{10000}}) measure(count);
  return 0;
}
