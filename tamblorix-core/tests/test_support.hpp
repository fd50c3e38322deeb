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
#include "tamblorix/core/testing/rows.hpp"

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

}  // namespace tamblorix::core::testing
