#pragma once

// What the benchmarks that time the application's own commands share: a command table behind a
// dispatcher over a real application state (the quick key-derivation costs, the in-memory
// credential store, a silent event sink), and the median of a run's figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/app/commands.hpp"
#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/events.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"

namespace tamblorix::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The application over the data folder `data`, called as the window calls it.
class AppDriver {
 public:
  explicit AppDriver(const std::filesystem::path& data, std::size_t workers = 2,
                     std::size_t blocking = 2)
      : runtime_(std::make_unique<base::runtime::Runtime>(workers, blocking)),
        app_(app::state::AppState::with_kdf(data, app::events::EventSink::silent(),
                                            core::testing::kQuickKdf,
                                            app::credentials::CredentialStore::in_memory())),
        dispatcher_(runtime_->executor(), app_.get(), app::commands::table()) {}

  ~AppDriver() {
    // Network providers hold timers of the runtime's io_context: they go before it.
    app_->with_providers([](app::state::ProviderMap& loaded) { loaded.clear(); });
    runtime_.reset();
  }

  // The command's result; anything else ends the benchmark with a message.
  nlohmann::json call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    std::promise<app::dispatch::Answer> answer;
    auto future = answer.get_future();
    dispatcher_.invoke(name, args,
                       [&answer](app::dispatch::Answer a) { answer.set_value(std::move(a)); });
    const auto got = future.get();
    if (got.kind != app::dispatch::Answer::Kind::kResult) {
      std::fprintf(stderr, "bench: %s answered %s\n", std::string(name).c_str(), got.body.c_str());
      std::abort();
    }
    return nlohmann::json::parse(got.body);
  }

 private:
  std::unique_ptr<base::runtime::Runtime> runtime_;
  std::unique_ptr<app::state::AppState> app_;
  app::dispatch::Dispatcher dispatcher_;
};

}  // namespace tamblorix::bench
