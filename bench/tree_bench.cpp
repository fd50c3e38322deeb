// The tree's two wide reads on a real catalogue file:
//   ListChildren      one folder of 10,000 children listed with every name opened (one node-key
//                     unwrap, one open per row), next to ListChildRows, the bare query, which is
//                     the baseline: the difference is the price of opening names;
//   SubtreeWalk       the ids of a 100,000-node subtree (ten children per folder, five levels),
//                     the walk that permanent deletion starts with.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"

namespace {

using namespace tamblorix;
using contracts::enums::NodeType;
using contracts::ids::NodeId;
using tamblorix::bench::check;

// A drive in a fresh catalogue with its root folder, filled once inside one transaction.
using Drive = core::testing::UnlockedDrive;

Drive& wide_folder() {
  static Drive d(Drive::Keys::kRandom);
  static const bool filled = [] {
    check(core::db::with_transaction(d.db(), [&]() -> core::db::Result<void> {
      for (int i = 0; i < 10'000; ++i) {
        d.add_node(d.root(), NodeType::kFolder, "folder " + std::to_string(i));
      }
      return {};
    }));
    return true;
  }();
  (void)filled;
  return d;
}

Drive& deep_tree() {
  static Drive d(Drive::Keys::kRandom);
  static const bool filled = [] {
    check(core::db::with_transaction(d.db(), [&]() -> core::db::Result<void> {
      tamblorix::bench::fill_tree(d, d.root(), 1, 100'000);
      return {};
    }));
    return true;
  }();
  (void)filled;
  return d;
}

void BM_ListChildren(benchmark::State& state) {
  Drive& d = wide_folder();
  for (auto _ : state) {
    auto listing = check(core::nodes::list_children(d.db(), d.session(), d.root()));
    if (listing.entries.size() != 10'000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(listing);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_ListChildren)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListChildRows(benchmark::State& state) {
  Drive& d = wide_folder();
  for (auto _ : state) {
    auto rows = check(core::db::list_child_nodes(d.db(), d.id(), d.root()));
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_ListChildRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SubtreeWalk(benchmark::State& state) {
  // 1 + 10 + 100 + 1,000 + 10,000 + 88,889 = 100,000 nodes, the root included.
  Drive& d = deep_tree();
  for (auto _ : state) {
    auto ids = check(core::db::subtree_node_ids(d.db(), d.root()));
    if (ids.size() != 100'000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(ids);
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_SubtreeWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
