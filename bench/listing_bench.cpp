// The tree's reads in a drive of 100,000 nodes: listing an empty folder, listing a folder of
// 10,000 children, and the walk of the whole tree. Each is timed next to its reference in the
// same run, interleaved: the listing against the statement that spells out the null and
// non-null parent as two OR-ed cases, the walk against the same walk without the parent_id index.
// The query plans are printed; a plan that reads every node (SCAN of nodes) or builds a
// throwaway index (AUTOMATIC) is flagged. Figures only: nothing here fails on speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"

namespace {

using namespace tamblorix;
using contracts::enums::NodeType;
using contracts::ids::NodeId;
using core::testing::UnlockedDrive;
using tamblorix::bench::check;

constexpr int kRuns = 15;

// The listing as it was written before, for reference.
constexpr const char* kOrListing =
    "SELECT id, drive_id, parent_id, node_type, name_encrypted, name_search_token, "
    "meta_encrypted, created_at, updated_at, accessed_at, trashed_at, deleted_at, "
    "current_version_id, favourite, pinned_offline, sync_state, metadata_key_wrapped, revision "
    "FROM nodes WHERE drive_id = ?1 AND ((?2 IS NOT NULL AND parent_id = ?2) OR (?2 "
    "IS NULL AND parent_id IS NULL)) AND trashed_at IS NULL AND deleted_at IS NULL ORDER BY "
    "node_type, updated_at DESC";

struct Tree {
  UnlockedDrive drive{UnlockedDrive::Keys::kRandom};
  NodeId wide{}, empty{};
};

// The root, a folder of 10,000 children, an empty folder, and ten children per folder below a
// third folder until the drive holds 100,000 nodes.
Tree& tree() {
  static Tree t;
  static const bool filled = [] {
    auto& d = t.drive;
    check(core::db::with_transaction(d.db(), [&]() -> core::db::Result<void> {
      t.wide = d.add_node(d.root(), NodeType::kFolder, "wide");
      t.empty = d.add_node(d.root(), NodeType::kFolder, "empty");
      for (int i = 0; i < 10'000; ++i) d.add_node(t.wide, NodeType::kFolder, "w");
      const NodeId deep = d.add_node(d.root(), NodeType::kFolder, "deep");
      tamblorix::bench::fill_tree(d, deep, 10'004, 100'000);
      return {};
    }));
    return true;
  }();
  (void)filled;
  return t;
}

double median_ms(const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

void print_plan(const char* what, const std::vector<std::string>& plan) {
  bool bad = false;
  std::printf("plan of %s:\n", what);
  for (const auto& step : plan) {
    std::printf("  %s\n", step.c_str());
    bad |= step.starts_with("SCAN nodes") || step.starts_with("SCAN n ") || step == "SCAN n" ||
           step.find("AUTOMATIC") != std::string::npos;
  }
  std::printf("  -> %s\n", bad ? "READS EVERY NODE" : "no scan of nodes, no automatic index");
}

void compare(const char* what, double ours, double reference) {
  std::printf("%-34s ours %9.3f ms  reference %9.3f ms  speed-up %.1fx\n", what, ours, reference,
              reference / ours);
  std::fflush(stdout);
}

std::size_t or_listing(core::db::Db& db, const contracts::ids::DriveId& drive, const NodeId& id) {
  return check(db.query_all(kOrListing, core::db::column<NodeId>(0), drive, id)).size();
}

}  // namespace

int main() {
  Tree& t = tree();
  auto& db = t.drive.db();
  const auto drive = t.drive.id();
  print_plan("the listing", check(core::db::child_listing_plan(db, drive, t.empty)));
  print_plan("the walk", check(core::db::subtree_walk_plan(db, t.drive.root())));

  for (const auto& [what, folder, count] :
       {std::tuple{"list an empty folder", t.empty, std::size_t{0}},
        std::tuple{"list a folder of 10,000", t.wide, std::size_t{10'000}}}) {
    const double reference = median_ms([&, folder = folder, count = count] {
      if (or_listing(db, drive, folder) != count) std::abort();
    });
    const double ours = median_ms([&, folder = folder, count = count] {
      if (check(core::db::list_child_nodes(db, drive, folder)).size() != count) std::abort();
    });
    compare(what, ours, reference);
  }

  const auto walk = [&] {
    if (check(core::db::subtree_node_ids(db, t.drive.root())).size() != 100'000) std::abort();
  };
  const double ours = median_ms(walk);
  check(db.execute_batch("DROP INDEX idx_nodes_parent_id"));
  const double reference = median_ms(walk);
  check(db.execute_batch("CREATE INDEX idx_nodes_parent_id ON nodes(parent_id)"));
  compare("walk 100,000 nodes", ours, reference);
  return 0;
}
