#pragma once

// How a store scripted in the in-process server answers PUTs of one name, create-only ones
// ("If-None-Match: *") among them, in the three ways real stores do.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "test_http_server.hpp"

namespace tamblorix::provider_api::test {

enum class CreateOnly {
  kDecides,           // the first create-only writer of a name wins, every later one gets 412
  kChecksThenWrites,  // the condition only sees finished writes: a create-only PUT made after
                      // another has been answered gets 412, writers at the same time all win
  kIgnores,           // every PUT is taken
  kRefusesOverlaps,   // the condition is ignored, but a PUT that comes while another of the same
                      // name is being written is refused (423): one writer of a race wins
};

class CreateOnlyStore {
 public:
  explicit CreateOnlyStore(CreateOnly kind, unsigned success = 201)
      : kind_(kind), success_(success) {}

  // The answer to a PUT of `name`.
  ScriptedReply put(const ReceivedRequest& request, const std::string& name) {
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const bool create_only = request.header("if-none-match") == "*";
    const auto found = written_.find(name);
    switch (kind_) {
      case CreateOnly::kDecides:
        if (create_only && found != written_.end()) return reply(412);
        written_.emplace(name, now);
        return reply(success_);
      case CreateOnly::kChecksThenWrites: {
        if (create_only && found != written_.end() && found->second <= now) return reply(412);
        // The write finishes when it is answered.
        written_.emplace(name, now + kWriteTime);
        ScriptedReply slow = reply(success_);
        slow.head_delay = kWriteTime;
        return slow;
      }
      case CreateOnly::kRefusesOverlaps: {
        if (found != written_.end() && found->second > now) return reply(423);
        written_.insert_or_assign(name, now + kWriteTime);
        ScriptedReply slow = reply(success_);
        slow.head_delay = kWriteTime;
        return slow;
      }
      case CreateOnly::kIgnores:
        break;
    }
    return reply(success_);
  }

 private:
  static constexpr std::chrono::milliseconds kWriteTime{200};

  CreateOnly kind_;
  unsigned success_;
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> written_;
};

}  // namespace tamblorix::provider_api::test
