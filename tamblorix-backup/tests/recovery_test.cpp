/*
 * Writes recovery packages for the fixture's open drive and checks them from the outside: the
 * bytes on disk, the error returned and the names left in the `out` folder. The tests share one
 * helper that hands the drive's session, its database and the scripted file layer to the package
 * writer. A good package is reopened with the testing kit's reader, and the master key found
 * inside must open the drive's stored domain keys. Refusals are compared as whole errors, so their
 * kind and detail text are both pinned.
 */
#include "tamblorix/backup/recovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backup_fixture.hpp"
#include "tamblorix/backup/testing/recovery_kit.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/crypto/hierarchy.hpp"

namespace tamblorix::backup {
namespace {

namespace fs = std::filesystem;
using contracts::error::ErrorKind;
using format::DriveError;
using testing::BackupDriveTest;
using testing::read_bytes;

// Nineteen bytes long, so tests that use it stay clear of the length limit probed below, where
// eleven bytes are refused and twelve accepted.
constexpr std::string_view kRecoveryPassphrase = "recovery passphrase";

class RecoveryTest : public BackupDriveTest {
 protected:
  // Each call goes through `fs_`, so a failure armed on it beforehand strikes while this package
  // is being written.
  format::Result<recovery::RecoveryHeader> package(
      const fs::path& destination, std::string_view passphrase = kRecoveryPassphrase,
      crypto::kdf::KdfParams params = core::testing::kQuickKdf) {
    return recovery::create_recovery_package(drive_->session, drive_->db, destination,
                                             testing::secret(passphrase), params, fs_);
  }
  // Hidden names count too, so a temporary file left beside the package makes a comparison fail.
  std::set<std::string> out_names() { return base::testing::names_in(dir_ / "out"); }
};

TEST_F(RecoveryTest, PackageYieldsTheMasterKeyThatOpensTheDomainKeys) {
  const auto path = dir_ / "out" / "recovery.txrec";
  const auto header = package(path);
  ASSERT_TRUE(header.has_value()) << header.error().detail();
  EXPECT_EQ(out_names(), std::set<std::string>{"recovery.txrec"});
  const auto bytes = read_bytes(path);
  const auto opened = testing::read_recovery_package(bytes, kRecoveryPassphrase);
  ASSERT_TRUE(opened.has_value()) << opened.error().detail();

  EXPECT_EQ(opened->header.dump(), recovery::header_json(*header).dump());
  const std::string body = opened->body.dump();
  // An exact total leaves no room for padding or trailing bytes: a 300-byte header and a 1000-byte
  // body must give 15 + 300 + 24 + 1000 + 16 = 1355 bytes.
  EXPECT_EQ(bytes.size(), 15 + opened->header_length + 24 + body.size() + 16);
  EXPECT_EQ(opened->body["driveId"], opened->header["driveId"]);
  EXPECT_EQ(opened->body["createdAt"], opened->header["createdAt"]);
  EXPECT_EQ(opened->body["recoveryKdf"], opened->header["kdf"]);
  // The body has a salt of its own, and the header's salt repeated here would pass all the
  // equality checks above.
  EXPECT_NE(opened->body["recoverySalt"], opened->header["salt"]);
  EXPECT_EQ(opened->body["instructions"].get<std::string>(), recovery::kInstructions);
  const auto& envelope = opened->body["envelope"];
  // Matching text rather than values also fixes the order of the keys. The prefix stops where the
  // nonce begins, because that value differs from package to package.
  EXPECT_TRUE(envelope.dump().starts_with(
      R"({"envelope_type":"recovery_package","version":1,"kdf":null,"salt":null,"nonce":)"))
      << envelope.dump();
  EXPECT_EQ(envelope["wrapped_key"].get<std::string>().size(), 64u);

  // The recovered key is tried on the wrapped keys in the drive's own database, which proves that
  // it is this drive's master key and not merely bytes that decrypted well.
  std::vector<crypto::hierarchy::WrappedDomainKey> stored;
  const auto rows = core::db::load_domain_keys(drive_->db, drive_->session.drive_id()).value();
  for (const auto& row : rows) {
    stored.push_back({row.domain, row.wrapped_key});
  }
  EXPECT_TRUE(
      crypto::hierarchy::DriveKeyring::unlock(base::SecretBytes::copy_of(opened->master_key.span()),
                                              drive_->session.binding(), stored)
          .has_value());
  EXPECT_FALSE(testing::read_recovery_package(bytes, "another passphrase").has_value());
}

TEST_F(RecoveryTest, RefusesBadRequestsInOrderAndLeavesNothing) {
  // One destination of each kind that must be refused; `before` records them so that the end of
  // the loop can show nothing was added or removed.
  fs::create_directories(dir_ / "out" / "folder");
  base::testing::write_file(dir_ / "out" / "file", "x");
  fs::create_symlink(dir_ / "out" / "file", dir_ / "out" / "link");
  const auto before = out_names();
  struct Case {
    std::string name;
    fs::path destination;
    std::string passphrase;
    crypto::kdf::KdfParams params;
    DriveError expected;
  };
  const auto quick = core::testing::kQuickKdf;
  auto with = [&](std::uint32_t m, std::uint32_t t, std::uint32_t p) {
    return crypto::kdf::KdfParams{.m_cost_kib = m, .t_cost = t, .p_cost = p};
  };
  const auto dest = dir_ / "out" / "r.txrec";
  // The first case breaks two rules at once, 8191 KiB and a five-byte passphrase, and expects the
  // parameter error, so the parameters have to be checked before the length. The other numbers sit
  // just outside their ranges: 4194305 KiB is one above 4 GiB, and 65 lanes is one above the 64
  // accepted at the end.
  const std::vector<Case> cases = {
      {"8191 KiB and short", dest, "short", with(8191, 1, 1),
       DriveError::invalid_input("recovery:kdf_params_rejected")},
      {"4194305 KiB", dest, std::string(kRecoveryPassphrase), with(4194305, 1, 1),
       DriveError::invalid_input("recovery:kdf_params_rejected")},
      {"0 passes", dest, std::string(kRecoveryPassphrase), with(8192, 0, 1),
       DriveError::invalid_input("recovery:kdf_params_rejected")},
      {"65 lanes", dest, std::string(kRecoveryPassphrase), with(8192, 1, 65),
       DriveError::invalid_input("recovery:kdf_params_rejected")},
      {"11 bytes", dest, "elevenbytes", quick,
       DriveError::invalid_input("recovery:passphrase_too_short")},
      {"folder", dir_ / "out" / "folder", std::string(kRecoveryPassphrase), quick,
       DriveError::invalid_input("recovery:destination_exists")},
      {"link to a file", dir_ / "out" / "link", std::string(kRecoveryPassphrase), quick,
       DriveError::invalid_input("recovery:destination_exists")},
      {"missing folder", dir_ / "out" / "gone" / "r.txrec", std::string(kRecoveryPassphrase), quick,
       DriveError::invalid_input("recovery:create:not_found")},
  };
  // Stops at the first case that succeeds, since there would be no error to compare, and the file
  // it wrote would turn later cases into `destination_exists`.
  for (const auto& c : cases) {
    const auto made = package(c.destination, c.passphrase, c.params);
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error(), c.expected) << c.name << ": " << made.error().detail();
  }
  EXPECT_EQ(out_names(), before);

  // Six two-byte characters are twelve bytes; 64 passes and lanes are accepted.
  EXPECT_TRUE(package(dest, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", with(8192, 1, 64)).has_value());
}

// Unlike the link to a real file above, this one is accepted. The package must take the place of
// the link itself: writing through it would create `nowhere`.
TEST_F(RecoveryTest, DanglingLinkIsReplacedByThePackage) {
  const auto link = dir_ / "out" / "r.txrec";
  fs::create_symlink(dir_ / "out" / "nowhere", link);
  ASSERT_TRUE(package(link).has_value());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "nowhere"));
  EXPECT_TRUE(testing::read_recovery_package(read_bytes(link), kRecoveryPassphrase).has_value());
}

TEST_F(RecoveryTest, MissingDriveRowAndWriteFailuresLeaveNothing) {
  auto made = package(dir_ / "out" / "r.txrec");
  ASSERT_TRUE(made.has_value());
  // The first package proves that the setup works, then has to go, or the attempts below would be
  // refused because the destination exists.
  fs::remove(dir_ / "out" / "r.txrec");

  struct Case {
    std::string point;
    int errnum;
    DriveError expected;
  };
  // A full disk has an error kind of its own, while another I/O failure becomes an internal error
  // that names the write step.
  for (const auto& c : std::vector<Case>{
           {"recovery:write", ENOSPC, DriveError(ErrorKind::kStorageFull)},
           {"recovery:fsync", EIO, DriveError::internal("backup:write:Uncategorized")}}) {
    fs_.clear();
    fs_.on(c.point, 1, c.errnum);
    made = package(dir_ / "out" / "r.txrec");
    ASSERT_FALSE(made.has_value()) << c.point;
    EXPECT_EQ(made.error(), c.expected) << c.point;
    EXPECT_TRUE(out_names().empty()) << c.point;
  }
  // Without this the fsync failure could stay armed and hide the error expected for the missing
  // row.
  fs_.clear();

  // Enforced foreign keys could block this delete or take dependent rows with it. The session
  // stays open, so only the database lacks the drive.
  ASSERT_TRUE(drive_->db.execute_batch("PRAGMA foreign_keys = OFF; DELETE FROM drives"));
  made = package(dir_ / "out" / "r.txrec");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), DriveError::invalid_input("recovery:drive_not_found"));
  EXPECT_TRUE(out_names().empty());
}

// The master key under one passphrase: even under the loosest file-creation mask nobody but
// its owner may read the package.
TEST_F(RecoveryTest, PackageIsReadableByItsOwnerOnly) {
  const auto path = dir_ / "out" / "private.txrec";
  // A zero mask removes no permission bits, so 0600 has to come from the writer. The mask belongs
  // to the whole process and is put back before the assertions, which may return early.
  const mode_t previous = ::umask(0);
  const auto header = package(path);
  ::umask(previous);
  ASSERT_TRUE(header.has_value()) << header.error().detail();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 07777 drops the file type but keeps the setuid, setgid and sticky bits, so those
  // must be clear as well.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Drive, passphrase and parameters are the same both times, so only fresh random values can make
// the packages differ.
TEST_F(RecoveryTest, TwoPackagesShareNoSaltOrNonce) {
  const auto a = dir_ / "out" / "a.txrec";
  const auto b = dir_ / "out" / "b.txrec";
  ASSERT_TRUE(package(a).has_value());
  ASSERT_TRUE(package(b).has_value());
  const auto pa = testing::read_recovery_package(read_bytes(a), kRecoveryPassphrase).value();
  const auto pb = testing::read_recovery_package(read_bytes(b), kRecoveryPassphrase).value();
  EXPECT_NE(pa.header["salt"], pb.header["salt"]);
  EXPECT_NE(pa.body["recoverySalt"], pb.body["recoverySalt"]);
  EXPECT_NE(pa.body["envelope"]["nonce"], pb.body["envelope"]["nonce"]);
  const auto ba = read_bytes(a);
  const auto bb = read_bytes(b);
  // Compares the 24 bytes that follow each header, with each offset taken from that package's own
  // header length.
  EXPECT_FALSE(std::equal(ba.begin() + 15 + pa.header_length,
                          ba.begin() + 15 + pa.header_length + 24,
                          bb.begin() + 15 + pb.header_length));
}

}  // namespace
}  // namespace tamblorix::backup
