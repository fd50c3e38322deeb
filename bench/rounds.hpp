#pragma once

// Side-by-side timing for the benchmarks that set the project against a reference doing the same
// work: every side runs once per round, the sides interleaved (their order reversed every other
// round, so that neither always runs on a disk or cache the other just warmed or filled), and
// each line gives the median of every side with its spread (lowest and highest round) and the
// ratio of the medians. On a machine shared with other work the spread says how far to trust a
// ratio. Figures only: nothing here fails on speed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tamblorix::bench {

// Rounds of every comparison: at least 5; TAMBLORIX_BENCH_ROUNDS raises it (or lowers it, for a
// quick look while working).
inline int rounds() {
  const char* set = std::getenv("TAMBLORIX_BENCH_ROUNDS");
  const int asked = set != nullptr ? std::atoi(set) : 0;
  return asked > 0 ? asked : 5;
}

inline double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds one side took, round by round.
class Timings {
 public:
  void add(double seconds) { seconds_.push_back(seconds); }
  [[nodiscard]] bool empty() const { return seconds_.empty(); }
  [[nodiscard]] double median() const {
    auto sorted = seconds_;
    std::ranges::sort(sorted);
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }
  [[nodiscard]] double low() const { return *std::ranges::min_element(seconds_); }
  [[nodiscard]] double high() const { return *std::ranges::max_element(seconds_); }
  // "1.234 s [1.100-1.400]", in milliseconds below a second.
  [[nodiscard]] std::string text() const {
    const bool ms = median() < 1.0;
    const double scale = ms ? 1e3 : 1.0;
    char out[96];
    std::snprintf(out, sizeof out, "%.*f %s [%.*f-%.*f]", ms ? 1 : 3, median() * scale,
                  ms ? "ms" : "s", ms ? 1 : 3, low() * scale, ms ? 1 : 3, high() * scale);
    return out;
  }

 private:
  std::vector<double> seconds_;
};

// One side of a comparison: its label and what one round of it does. `run` returns the seconds
// to count, so that a side can leave its own set-up out or take a fixed cost off.
struct Side {
  std::string label;
  std::function<double()> run;
};

// Runs every side once per round for rounds() rounds, interleaved, and returns their timings in
// the order given. `between` runs after every side (clean-up outside the timing).
inline std::vector<Timings> interleave(const std::vector<Side>& sides,
                                       const std::function<void()>& between = {}) {
  std::vector<Timings> timings(sides.size());
  for (int round = 0; round < rounds(); ++round) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t i = round % 2 == 0 ? k : sides.size() - 1 - k;
      timings[i].add(sides[i].run());
      if (between) between();
    }
  }
  return timings;
}

// How a ratio is read: time (ours / reference, lower is better) or speed (reference time / our
// time, higher is better).
enum class Better : std::uint8_t { kLowerTime, kHigherSpeed };

// "what: ours <median [spread]>  <label> <median [spread]>  <kind> ratio R (goal ...)"; the goal
// text is printed as given (empty: none).
inline void print_ratio(const std::string& what, const Timings& ours, const std::string& label,
                        const Timings& reference, Better better, const std::string& goal = {}) {
  const double ratio = better == Better::kLowerTime ? ours.median() / reference.median()
                                                    : reference.median() / ours.median();
  std::printf("%-34s ours %-26s %-22s %-26s %s ratio %.2f%s%s%s\n", what.c_str(),
              ours.text().c_str(), label.c_str(), reference.text().c_str(),
              better == Better::kLowerTime ? "time" : "speed", ratio, goal.empty() ? "" : " (goal ",
              goal.c_str(), goal.empty() ? "" : ")");
  std::fflush(stdout);
}

}  // namespace tamblorix::bench
