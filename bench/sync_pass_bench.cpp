// One sync pass on device B pulling and applying N journal entries of device A (folder creates,
// renames and moves), next to the bare Ed25519 verification of the same N canonical byte
// strings (crypto_sign_verify_detached) in the same run; for N = 1,000 and 10,000.
// Each line gives both times, their ratio (pass / verification; the goal is within 2x), the
// peak resident memory of the pass above what the process held before it (the goal: no growth
// from 1,000 to 10,000 pending), and the statements the pass ran and had to prepare (misses of
// the catalogue's statement cache: distinct statement objects seen by SQLite's tracer).
// The provider is the in-memory one, so the figures are those of the pass itself. Figures only:
// nothing here fails on speed.
#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tree_changes.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "tamblorix/sync/testing/shared_drive.hpp"

namespace {

using namespace tamblorix;
using sync::testing::Device;
using sync::testing::SharedDrive;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

void measure(std::size_t count) {
  SharedDrive d(2);
  Device& a = d[0];
  Device& b = d[1];
  auto memory = std::make_shared<provider_api::testing::MemoryProvider>();
  bench::change_tree(a, count);
  bench::check(a.sync(*memory));

  Statements statements;
  b.reopen([&](sqlite3* raw) { sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, on_trace, &statements); });
  bench::reset_peak_memory();
  const double resident = bench::memory_mib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const auto report = bench::check(b.sync(*memory));
  const double pass = seconds_since(start);
  const double peak = bench::peak_memory_mib() - resident;

  // The reference: the same canonical bytes and signatures, verified bare.
  std::vector<std::pair<base::Bytes, sync::journal::Signature>> signed_bytes;
  for (std::uint64_t seq = 1; seq <= report.counts.pulled; ++seq) {
    const auto row = bench::check(sync::store_rows::entry_by_seq(b.db(), b.drive(), a.text(), seq));
    if (!row) break;
    const auto entry = bench::check(row->to_signed_entry());
    signed_bytes.emplace_back(
        sync::journal::canonical_bytes_v1(entry.format_version, entry.fields(), entry.payload_hash),
        entry.signature);
  }
  const auto& key = a.identity().signing_key().public_bytes();
  const auto verify_start = std::chrono::steady_clock::now();
  for (const auto& [bytes, signature] : signed_bytes) {
    if (crypto_sign_verify_detached(signature.data(), bytes.data(), bytes.size(), key.data()) !=
        0) {
      std::abort();
    }
  }
  const double verify = seconds_since(verify_start);

  std::printf(
      "pending %6zu: pass %8.1f ms (pulled %llu, applied %llu), verify %7.1f ms, ratio %6.1fx "
      "(goal <= 2x); peak %6.1f MiB above %6.1f MiB; statements run %zu, prepared %zu\n",
      count, pass * 1e3, static_cast<unsigned long long>(report.counts.pulled),
      static_cast<unsigned long long>(report.counts.applied), verify * 1e3, pass / verify, peak,
      resident, statements.run, statements.objects.size());
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  for (const std::size_t count : {std::size_t{1000}, std::size_t{10000}}) measure(count);
  return 0;
}
