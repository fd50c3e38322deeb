#pragma once

// The application as the window drives it, for the benchmarks that time what a user waits for:
// a real application state over a data folder, behind the command dispatcher with the whole
// command table, on a runtime of its own. Calls are answered one at a time; anything but a
// result aborts with the command's answer.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tamblorix/app/commands.hpp"
#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/events.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::bench {

class AppCalls {
 public:
  AppCalls(const std::filesystem::path& data, const crypto::kdf::KdfParams& kdf)
      : app_(app::state::AppState::with_kdf(data, app::events::EventSink::silent(), kdf,
                                            app::credentials::CredentialStore::in_memory())),
        dispatcher_(runtime_.executor(), app_.get(), app::commands::table()) {}

  // The answer's JSON text, as the window receives it.
  std::string call_text(std::string_view name,
                        const nlohmann::json& args = nlohmann::json::object()) {
    std::promise<app::dispatch::Answer> answer;
    auto future = answer.get_future();
    dispatcher_.invoke(name, args,
                       [&answer](app::dispatch::Answer a) { answer.set_value(std::move(a)); });
    auto got = future.get();
    if (got.kind != app::dispatch::Answer::Kind::kResult) {
      std::fprintf(stderr, "bench: %.*s answered %s\n", static_cast<int>(name.size()),
                   name.data(), got.body.c_str());
      std::abort();
    }
    return std::move(got.body);
  }

  nlohmann::json call(std::string_view name,
                      const nlohmann::json& args = nlohmann::json::object()) {
    return nlohmann::json::parse(call_text(name, args));
  }

 private:
  base::runtime::Runtime runtime_{2, 2};
  std::unique_ptr<app::state::AppState> app_;
  app::dispatch::Dispatcher dispatcher_;
};

}  // namespace tamblorix::bench
