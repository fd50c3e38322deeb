// What the user waits for after typing the passphrase: drive_unlock through the command
// dispatcher, on a real drive at the application's default key-derivation parameters, next to
// the bare derivation of the same parameters measured in the same run. The unlock's "ratio" is
// its time over the bare derivation's; the goal is at most 1.05 (the derivation is the work, the
// rest of the unlock must stay small against it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "tamblorix/app/commands/drive.hpp"
#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/events.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace {

using namespace tamblorix;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassphrase = "correct horse battery staple";
constexpr std::string_view kSalt = "tamblorix-benchmark-salt-32bytes";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double bare_derivation_seconds() {
  const auto start = Clock::now();
  if (!crypto::kdf::derive_key(kPassphrase, crypto::as_bytes(kSalt), crypto::kdf::kDefaultParams)) {
    std::abort();
  }
  return seconds_since(start);
}

class Commands {
 public:
  explicit Commands(const std::filesystem::path& data)
      : app_(app::state::AppState::with_kdf(data, app::events::EventSink::silent(),
                                            crypto::kdf::kDefaultParams,
                                            app::credentials::CredentialStore::in_memory())),
        dispatcher_(runtime_.executor(), app_.get(), table()) {}

  // The command's answer; aborts on anything but a result.
  void call(std::string_view name, const nlohmann::json& args) {
    std::promise<app::dispatch::Answer> answer;
    auto future = answer.get_future();
    dispatcher_.invoke(name, args,
                       [&answer](app::dispatch::Answer a) { answer.set_value(std::move(a)); });
    if (future.get().kind != app::dispatch::Answer::Kind::kResult) std::abort();
  }

 private:
  static std::vector<app::dispatch::CommandSpec> table() {
    std::vector<app::dispatch::CommandSpec> rows;
    app::commands::append_drive_commands(rows);
    return rows;
  }

  base::runtime::Runtime runtime_{2, 2};
  std::unique_ptr<app::state::AppState> app_;
  app::dispatch::Dispatcher dispatcher_;
};

void BareDerivation(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(bare_derivation_seconds());
}
BENCHMARK(BareDerivation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void DriveUnlock(benchmark::State& state) {
  base::testing::TempDir data;
  Commands commands(data.path());
  commands.call("drive_create", {{"passphrase", kPassphrase}});
  double unlock_total = 0;
  double reference_total = 0;
  for (auto _ : state) {
    commands.call("drive_lock", nlohmann::json::object());
    const auto start = Clock::now();
    commands.call("drive_unlock", {{"passphrase", kPassphrase}});
    const double unlock = seconds_since(start);
    state.SetIterationTime(unlock);
    unlock_total += unlock;
    reference_total += bare_derivation_seconds();
  }
  state.counters["ratio"] = unlock_total / reference_total;
}
BENCHMARK(DriveUnlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
