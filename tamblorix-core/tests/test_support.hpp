#pragma once

// Shared fixtures of the core's tests: a fresh catalogue, log capture and rows with every
// required field filled.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"

namespace tamblorix::core::testing {

using base::testing::names_in;
using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;

// Routes the default logger into memory, at debug level, while it lives.
class LogCapture {
 public:
  LogCapture()
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)),
        previous_(spdlog::default_logger()) {
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  // "<level> <message>" per event, oldest first.
  [[nodiscard]] std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// A catalogue in a temporary folder, opened through the real file path.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Db::open(dir_ / "drive.sqlite3");
    ASSERT_TRUE(opened) << opened.error().detail();
    db_.emplace(std::move(*opened));
  }

  db::Db& db() { return *db_; }

  // Runs SQL that a test uses to set up or damage rows; fails the test when it fails.
  void sql(const std::string& text) {
    auto done = db().execute_batch(text);
    ASSERT_TRUE(done) << text << ": " << done.error().detail();
  }

  // A drives row with every column at its default and `created_at` as both times.
  db::DriveRow add_drive(std::int64_t created_at = 100) {
    db::DriveRow row{.id = contracts::ids::DriveId::generate(),
                     .created_at = created_at,
                     .updated_at = created_at};
    EXPECT_TRUE(db::insert_drive(db(), row));
    return row;
  }

  TempDir dir_{"tamblorix-core"};
  std::optional<db::Db> db_;
};

// Reads memory that has just been released. ASan keeps released blocks in quarantine without
// touching their contents beyond a header that may overlap the first bytes, and the C library's
// allocator also reuses only the first 16 bytes for its lists; bytes 16..31 of a 32-byte key
// therefore show what the releasing code left there. Not instrumented, so ASan lets it read.
__attribute__((no_sanitize("address"))) inline bool tail_is_zero(const volatile std::uint8_t* p) {
  for (std::size_t i = 16; i < 32; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

inline db::Bytes bytes(std::string_view text) { return db::Bytes(text.begin(), text.end()); }

inline db::NodeRow node_row(const contracts::ids::DriveId& drive,
                            std::optional<contracts::ids::NodeId> parent,
                            contracts::enums::NodeType type, std::int64_t updated_at = 100) {
  return db::NodeRow{.id = contracts::ids::NodeId::generate(),
                     .drive_id = drive,
                     .parent_id = parent,
                     .node_type = type,
                     .name_encrypted = bytes("sealed-name"),
                     .created_at = updated_at,
                     .updated_at = updated_at,
                     .metadata_key_wrapped = bytes("wrapped-node-key")};
}

inline db::VersionRow version_row(const contracts::ids::NodeId& node, std::int64_t number) {
  return db::VersionRow{.id = contracts::ids::VersionId::generate(),
                        .node_id = node,
                        .version_number = number,
                        .size_bytes = 10,
                        .content_hash = db::Bytes(32, 0xab),
                        .content_key_wrapped = bytes("wrapped-content-key"),
                        .created_at = 100};
}

inline db::ObjectRow object_row(
    const contracts::ids::DriveId& drive,
    contracts::enums::ObjectType type = contracts::enums::ObjectType::kChunk) {
  const auto id = contracts::ids::ObjectId::generate();
  return db::ObjectRow{.id = id,
                       .drive_id = drive,
                       .object_type = type,
                       .object_identifier = id.to_simple(),
                       .encrypted_size = 56,
                       .ciphertext_hash = db::Bytes(32, 0xcd),
                       .reference_count = 1,
                       .local_state = contracts::enums::LocalState::kPresent,
                       .created_at = 100,
                       .last_verified_at = 100,
                       .last_accessed_at = 100};
}

}  // namespace tamblorix::core::testing
