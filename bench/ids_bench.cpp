// Identifier creation and text round trips: these sit on every catalogue row read and written.
#include <benchmark/benchmark.h>

#include "tamblorix/contracts/ids.hpp"

namespace {

using tamblorix::contracts::ids::NodeId;

void BM_Generate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(NodeId::generate());
}
BENCHMARK(BM_Generate);

void BM_ParseAndFormat(benchmark::State& state) {
  const std::string text = NodeId::generate().to_string();
  for (auto _ : state) {
    auto id = NodeId::parse(text);
    benchmark::DoNotOptimize(id->to_string());
  }
}
BENCHMARK(BM_ParseAndFormat);

}  // namespace
