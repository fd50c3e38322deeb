#pragma once

// Commands called the way the window calls them: through a dispatcher over a real application
// state (a temporary data folder, the quick key-derivation costs, the in-memory credential
// store, a recording event sink and a manual clock), answered on a real runtime.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app_fixture.hpp"
#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::testing {

struct Reply {
  dispatch::Answer::Kind kind = dispatch::Answer::Kind::kRefusal;
  nlohmann::json body;  // the result or the error report; the refusal's text as a string

  [[nodiscard]] bool ok() const { return kind == dispatch::Answer::Kind::kResult; }
  // "<code>" or "<code> <detail>" of an error report; "" for a result.
  [[nodiscard]] std::string error() const {
    if (kind != dispatch::Answer::Kind::kError)
      return kind == dispatch::Answer::Kind::kRefusal ? "refused" : "";
    std::string text = body["code"].get<std::string>();
    const auto detail = body["detail"].get<std::string>();
    return detail.empty() ? text : text + " " + detail;
  }
};

class CommandHarness {
 public:
  // `workers`: the runtime's worker threads (its blocking pool has two).
  CommandHarness(std::filesystem::path data_folder, std::vector<dispatch::CommandSpec> table,
                 credentials::CredentialStore store = credentials::CredentialStore::in_memory(),
                 std::size_t workers = 2)
      : app_(state::AppState::with_kdf(std::move(data_folder), sink_, kQuickKdf, std::move(store),
                                       clock_.clock())),
        runtime_(std::make_unique<base::runtime::Runtime>(workers, 2)),
        dispatcher_(runtime_->executor(), app_.get(), std::move(table)) {}

  ~CommandHarness() {
    // Network providers hold timers of the runtime's io_context: they go before it.
    app_->with_providers([](state::ProviderMap& loaded) { loaded.clear(); });
    runtime_.reset();
  }

  Reply call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = start(name, args);
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    return reply_of(answer.get());
  }

  // Sends the command and leaves its answer to come (read it with reply_of).
  std::future<dispatch::Answer> start(std::string_view name,
                                      const nlohmann::json& args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<dispatch::Answer>>();
    auto future = promise->get_future();
    auto answered = std::make_shared<std::atomic<int>>(0);
    // As the window sends them: text, so that a positive number reads as unsigned.
    dispatcher_.invoke(name, nlohmann::json::parse(args.dump()),
                       [promise, answered](dispatch::Answer answer) {
                         if (answered->fetch_add(1) == 0) promise->set_value(std::move(answer));
                       });
    return future;
  }

  static Reply reply_of(const dispatch::Answer& answer) {
    Reply reply{answer.kind, {}};
    reply.body = answer.kind == dispatch::Answer::Kind::kRefusal
                     ? nlohmann::json(answer.body)
                     : nlohmann::json::parse(answer.body);
    return reply;
  }

  [[nodiscard]] state::AppState& app() { return *app_; }
  [[nodiscard]] ManualClock& clock() { return clock_; }
  [[nodiscard]] const events::EventSink& sink() const { return sink_; }

  [[nodiscard]] std::size_t events_named(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& event : sink_.recorded()) count += event.name == name ? 1 : 0;
    return count;
  }

  // Runs `f` on the session slot under the plain lock.
  template <class F>
  auto with_slot(F&& f) {
    auto guard = run(app_->lock_session());
    return std::forward<F>(f)(guard.slot());
  }

 private:
  ManualClock clock_;
  events::EventSink sink_ = events::EventSink::recording();
  std::unique_ptr<state::AppState> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
  dispatch::Dispatcher dispatcher_;
};

}  // namespace tamblorix::app::testing
