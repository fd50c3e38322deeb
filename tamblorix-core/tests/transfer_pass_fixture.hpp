#pragma once

// The transfer pass's fixture: the transfer tests' catalogue, store and provider row, with the
// provider row served by an in-memory provider behind a fault-injecting wrapper, a control
// registry, and the progress reports of every pass.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/core/transfer_pass.hpp"
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"
#include "transfer_fixture.hpp"

namespace tamblorix::core::transfers {

class TransferPass : public testing::TransferTest {
 protected:
  static constexpr std::int64_t kNow = 10'000;

  void SetUp() override {
    TransferTest::SetUp();
    providers_[provider_.to_string()] = faulty_;
  }

  PassInputs inputs(std::int64_t now = kNow) {
    return PassInputs{.db = db(),
                      .providers = providers_,
                      .store = *store_,
                      .registry = registry_,
                      .upload_slots = 3,
                      .download_slots = 3,
                      .now = now,
                      .progress = [this](const TransferProgress& p) {
                        reports_.push_back(p);
                        if (on_report_) on_report_(p);
                      }};
  }

  DrainSummary pass(PassInputs in) {
    auto summary = drain_pass(std::move(in));
    EXPECT_TRUE(summary) << summary.error().detail();
    return summary ? *summary : DrainSummary{};
  }
  DrainSummary pass(std::int64_t now = kNow) { return pass(inputs(now)); }

  static std::string key_of(const db::ObjectRow& object) {
    return keys::object(object.object_identifier);
  }

  // Stores `bytes` on the provider as the object's remote copy.
  void put_remote(const db::ObjectRow& object, const db::Bytes& bytes) {
    auto put = base::runtime::block_on(
        memory_->put_object(key_of(object), provider_api::stream_from_bytes(bytes), {}, {}));
    ASSERT_TRUE(put);
  }

  struct Queued {
    db::ObjectRow object;
    contracts::ids::TransferId id;
  };
  // Queues a transfer of a new object of `bytes` whose provider copy holds `remote` (nothing
  // when absent). A download's object is not in the local store yet.
  Queued queue_remote(const db::Bytes& bytes, Direction direction,
                      const std::optional<db::Bytes>& remote, std::int64_t priority = 0) {
    const db::ObjectRow obj = add_object(bytes);
    if (direction == Direction::kDownload) {
      EXPECT_TRUE(store_->delete_object(obj.id));
      EXPECT_TRUE(db::set_object_local_state(db(), obj.id, contracts::enums::LocalState::kMissing));
    }
    if (remote) put_remote(obj, *remote);
    return {obj, enqueue(obj, direction, priority)};
  }

  // The object of a queued transfer.
  db::ObjectRow object_of(const contracts::ids::TransferId& id) {
    return object(*transfer(id).object_id);
  }

  std::shared_ptr<provider_api::testing::MemoryProvider> memory_ =
      std::make_shared<provider_api::testing::MemoryProvider>();
  std::shared_ptr<provider_api::testing::FaultInjectingProvider> faulty_ =
      std::make_shared<provider_api::testing::FaultInjectingProvider>(memory_);
  Providers providers_;
  ControlRegistry registry_;
  std::vector<TransferProgress> reports_;
  std::function<void(const TransferProgress&)> on_report_;
};

}  // namespace tamblorix::core::transfers
