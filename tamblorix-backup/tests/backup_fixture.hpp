#pragma once

// A real populated drive to back up, on a file system a test can fail or cut short, and a key
// derivation that runs the real Argon2id once per distinct passphrase, salt and parameters.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "fault.hpp"
#include "tamblorix/base/testing/fault_fs.hpp"
#include "tamblorix/backup/create.hpp"
#include "tamblorix/backup/testing/drive_kit.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "test_support.hpp"

namespace tamblorix::backup::testing {

inline constexpr std::string_view kBackupPassphrase = "backup passphrase 1";
inline constexpr std::string_view kDrivePassphrase = "drive unlock passphrase";

inline base::SecretBytes secret(std::string_view text) {
  return base::SecretBytes::copy_of(base::as_bytes(text));
}

// Memoises the derivation for the life of the object and counts the real runs.
class MemoKdf {
 public:
  MemoKdf() {
    fault::set_derive(
        [this](std::string_view passphrase, base::ByteView salt,
               const crypto::kdf::KdfParams& p) -> crypto::error::Result<base::SecretBytes> {
          auto key = std::make_tuple(std::string(passphrase), base::Bytes(salt.begin(), salt.end()),
                                     p.m_cost_kib, p.t_cost, p.p_cost);
          if (auto found = memo_.find(key); found != memo_.end()) {
            return base::SecretBytes::copy_of(found->second);
          }
          ++runs_;
          auto derived = crypto::kdf::derive_key(passphrase, salt, p);
          if (!derived) return std::unexpected(derived.error());
          memo_.emplace(key, base::Bytes(derived->span().begin(), derived->span().end()));
          return derived;
        });
  }
  MemoKdf(const MemoKdf&) = delete;
  MemoKdf& operator=(const MemoKdf&) = delete;
  ~MemoKdf() { fault::set_derive({}); }
  [[nodiscard]] int runs() const { return runs_; }

 private:
  using Key = std::tuple<std::string, base::Bytes, std::uint32_t, std::uint32_t, std::uint32_t>;
  std::map<Key, base::Bytes> memo_;
  int runs_ = 0;
};

class BackupDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "drive");
    std::filesystem::create_directories(dir_ / "scratch");
    std::filesystem::create_directories(dir_ / "out");
    auto made = create_drive(dir_ / "drive", DriveId::generate(), kDrivePassphrase, fs_);
    ASSERT_TRUE(made.has_value()) << made.error().detail();
    drive_.emplace(std::move(*made));
    auto filled = populate(drive_->db, drive_->session, drive_->store, dir_ / "scratch");
    ASSERT_TRUE(filled.has_value()) << filled.error().detail();
  }

  create::BackupOptions options(const std::filesystem::path& destination,
                                create::BackupMode mode = create::BackupMode::kComplete) {
    return create::BackupOptions{destination, secret(kBackupPassphrase), core::testing::kQuickKdf,
                                 std::nullopt, mode};
  }

  format::Result<create::BackupOutcome> backup(create::BackupOptions opts) {
    return create::create_backup(drive_->session, drive_->db, drive_->store, std::move(opts));
  }

  TempDir dir_{"backup-test"};
  // The drive's file system, which the backup and recovery writers use too.
  base::testing::FaultFs fs_;
  std::optional<OpenDrive> drive_;
  MemoKdf kdf_;
};

}  // namespace tamblorix::backup::testing
