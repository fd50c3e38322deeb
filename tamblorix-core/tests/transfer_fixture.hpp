#pragma once

// Shared fixture of the transfer tests: a catalogue with one drive and one provider row, a local
// object store beside it, and helpers that queue transfers of objects whose bytes are stored.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tamblorix/core/store.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "test_support.hpp"

namespace tamblorix::core::testing {

// Bytes 0, 1, 2, ... 255, 0, ... shifted by `seed`.
inline db::Bytes pattern(std::size_t size, std::uint8_t seed = 0) {
  db::Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i + seed);
  return out;
}

class TransferTest : public CatalogueTest {
 protected:
  using Direction = contracts::enums::TransferDirection;
  using Status = contracts::enums::TransferStatus;

  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive().id;
    provider_ = add_provider();
    auto opened = store::ObjectStore::open(dir_ / "objects");
    ASSERT_TRUE(opened) << opened.error().detail();
    store_.emplace(std::move(*opened));
  }

  contracts::ids::ProviderId add_provider() {
    const db::ProviderRow row{.id = contracts::ids::ProviderId::generate(),
                              .drive_id = drive_,
                              .provider_type = contracts::enums::ProviderType::kTestMemory,
                              .created_at = 100,
                              .updated_at = 100};
    EXPECT_TRUE(db::insert_provider(db(), row));
    return row.id;
  }

  // An objects row for `bytes` (hash and size recorded), with the bytes in the local store.
  db::ObjectRow add_object(const db::Bytes& bytes) {
    db::ObjectRow row = object_row(drive_);
    row.encrypted_size = static_cast<std::int64_t>(bytes.size());
    const auto digest = crypto::blake3::blake3_hash(bytes);
    row.ciphertext_hash = db::Bytes(digest.begin(), digest.end());
    EXPECT_TRUE(db::insert_object(db(), row));
    EXPECT_TRUE(store_->put_object(row.id, bytes));
    return row;
  }

  contracts::ids::TransferId enqueue(const db::ObjectRow& object,
                                     Direction direction = Direction::kUpload,
                                     std::int64_t priority = 0,
                                     std::optional<contracts::ids::ProviderId> provider = {}) {
    auto id = transfers::tx_enqueue_uploads(db(), drive_, object.id, direction,
                                            provider.value_or(provider_), std::nullopt,
                                            std::nullopt, priority, object.encrypted_size);
    EXPECT_TRUE(id) << id.error().detail();
    return id ? *id : contracts::ids::TransferId{};
  }

  // Queues an upload of a new object of `size` bytes.
  contracts::ids::TransferId queue_upload(std::size_t size, std::int64_t priority = 0) {
    return enqueue(add_object(pattern(size)), Direction::kUpload, priority);
  }

  transfers::TransferRow transfer(const contracts::ids::TransferId& id) {
    auto row = transfers::get_transfer(db(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : transfers::TransferRow{};
  }

  db::ObjectRow object(const contracts::ids::ObjectId& id) {
    auto row = db::get_object(db(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : db::ObjectRow{};
  }

  // Sets columns of one transfer directly, e.g. "status = 'paused'".
  void set(const contracts::ids::TransferId& id, const std::string& assignments) {
    sql("UPDATE transfers SET " + assignments + " WHERE id = '" + id.to_string() + "'");
  }

  contracts::ids::DriveId drive_{};
  contracts::ids::ProviderId provider_{};
  std::optional<store::ObjectStore> store_;
};

}  // namespace tamblorix::core::testing
