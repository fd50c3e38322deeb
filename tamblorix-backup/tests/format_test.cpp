/*
 * Checks the public header at the front of an archive: eleven magic bytes, a four-byte big-endian
 * length, then compact JSON. Headers go out through write_header into memory and come back through
 * read_header and validate, while hand-framed JSON reaches forms the writer would not produce.
 * Reading settles framing, JSON and member types; validate then judges the values. The tests pin
 * the exact error code of each stage, since the codes show which check fired first. The last part
 * runs the same checks on real files through inspect_backup.
 */
#include "tamblorix/backup/format.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "tamblorix/backup/testing/archive_kit.hpp"
#include "test_support.hpp"

namespace tamblorix::backup::format {
namespace {

using contracts::error::ErrorKind;
using testing::header_for;

// Must stay above kComplete and kMetadata: variables of one source file are initialized in order,
// and both are built from it.
const DriveId kDrive = *DriveId::parse("3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e");

// Builds the framing by hand, without the writer's checks, so empty or malformed JSON can be
// framed too.
Bytes framed(std::string_view magic, std::string_view json) {
  Bytes out(magic.begin(), magic.end());
  // Highest byte first: a size of 258 is written as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(json.size() >> shift));
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

Result<PublicHeader> read_bytes_header(ByteView bytes) {
  MemorySource source(bytes);
  return read_header(source, kArchiveMagic);
}

// The code of reading (and, when that passes, validating) a header given as JSON text.
std::string outcome(std::string_view json) {
  // A read error hides validation, so a code from validate also proves that the JSON was accepted
  // as a header.
  const auto header = read_bytes_header(framed(kArchiveMagic, json));
  if (!header) return header.error().detail();
  const auto valid = header->validate();
  return valid ? "ok" : valid.error().detail();
}

// Changes the first match only. A missing match fails the test, because an unchanged text would
// make a case check nothing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The text with one more member at its top level.
std::string appended(std::string text, std::string_view member) {
  // Inserts before the last character, which must be the closing brace of an object that already
  // has a member; otherwise the comma would break the JSON.
  text.insert(text.size() - 1, "," + std::string(member));
  return text;
}

const std::string kComplete = header_json(header_for(kDrive, BackupMode::kComplete, 3)).dump();
const std::string kMetadata = header_json(header_for(kDrive, BackupMode::kMetadata)).dump();

TEST(Header, IsWrittenAsCompactJsonInMemberOrderAndReadsBack) {
  // Pins the exact bytes, so a renamed or reordered member shows up here. The salt is 32 bytes of
  // 0x5a in URL-safe base64, 43 characters with no padding.
  EXPECT_EQ(kComplete,
            "{\"formatVersion\":1,\"mode\":\"complete\",\"driveId\":"
            "\"3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e\",\"createdAt\":1767225600,\"kdf\":{"
            "\"algorithm\":\"argon2id\",\"mCostKib\":8192,\"tCost\":1,\"pCost\":1},\"salt\":"
            "\"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo\",\"chunkCount\":3}");
  // An absent count leaves the member out; it is not written as null.
  EXPECT_EQ(kMetadata.find("chunkCount"), std::string::npos);

  for (const auto& header :
       {header_for(kDrive, BackupMode::kComplete, 3), header_for(kDrive, BackupMode::kMetadata),
        header_for(kDrive, BackupMode::kFolder, 0)}) {
    MemorySink sink;
    auto written = write_header(sink, kArchiveMagic, header);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, sink.bytes().size());
    // 15 is the fixed part: 11 magic bytes and 4 length bytes.
    EXPECT_EQ(*written, 15 + header_json(header).dump().size());
    EXPECT_EQ(read_bytes_header(sink.bytes()), header);
  }
}

TEST(Header, LengthBoundsAndEarlyEndsHaveTheirCodes) {
  const auto valid = framed(kArchiveMagic, kComplete);
  Bytes zero_length = framed(kArchiveMagic, "");
  Bytes over = framed(kArchiveMagic, "");
  // Overwrites the four length bytes behind the magic with one more than 1 MiB. No body follows,
  // so getting the cap code and not a truncation shows that the length is judged before the body
  // is read.
  over[11] = 0x00, over[12] = 0x10, over[13] = 0x00, over[14] = 0x01;  // 1,048,577
  // The cuts fall one byte short of the magic, right after it, inside the length, and one byte
  // short of the JSON. The foreign magic also has eleven bytes, so its content is what gets
  // refused.
  const struct {
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {Bytes(valid.begin(), valid.begin() + 10), "backup:magic:truncated"},
      {Bytes(valid.begin(), valid.begin() + 11), "backup:header_len:truncated"},
      {Bytes(valid.begin(), valid.begin() + 13), "backup:header_len:truncated"},
      {Bytes(valid.begin(), valid.end() - 1), "backup:header:truncated"},
      {framed("TXDRIVEREC1", kComplete), "backup:magic"},
      {zero_length, "backup:header_len_cap"},
      {over, "backup:header_len_cap"},
  };
  for (const auto& c : cases) {
    const auto header = read_bytes_header(c.bytes);
    ASSERT_FALSE(header) << c.code;
    EXPECT_EQ(header.error().kind(), ErrorKind::kBackupIntegrityFailed);
    EXPECT_EQ(header.error().detail(), c.code);
  }

  // The largest header is read: the JSON padded with trailing blanks to exactly 1 MiB.
  std::string largest = kComplete;
  // Blanks after the value are legal JSON, so the size changes and the meaning does not.
  largest.resize(kMaxHeaderBytes, ' ');
  EXPECT_EQ(outcome(largest), "ok");
}

TEST(Header, AFailingReadIsReportedAsARead) {
  // A source that gives the magic and then fails.
  class Failing final : public ByteSource {
   public:
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
      // The second call is the one for the length field, so the failure must carry that field's
      // name, and end in read rather than truncated.
      if (given_) return std::unexpected(IoFailure::from_errno(EIO));
      given_ = true;
      // Relies on the first request having room for the whole magic.
      std::copy_n(kArchiveMagic.begin(), kMagicBytes, out.begin());
      return kMagicBytes;
    }

   private:
    bool given_ = false;
  } source;
  EXPECT_EQ(read_header(source, kArchiveMagic).error().detail(), "backup:header_len:read");
}

TEST(Header, OnlyTheListedMembersOfTheirExactTypesAreRead) {
  // Two codes are told apart here: header_json for text the parser refuses, header_shape for sound
  // JSON that is not this header. Some numbers are picked to catch narrowing: 65537 cut to 16 bits
  // would be 1, the valid version, and 4294967296 is one past the 32-bit range. The nested and the
  // duplicate member get header_json, so the parser stops them before the members are compared.
  const struct {
    std::string json;
    std::string_view code;
  } cases[] = {
      {appended(kComplete, "\"extra\":1"), "backup:header_shape"},
      {replaced(kComplete, "\"salt\":\"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo\"",
                "\"salt\":\"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=\""),
       "backup:header_shape"},
      {replaced(kComplete, "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo",
                "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWl+"),
       "backup:header_shape"},
      {replaced(kComplete, ",\"createdAt\":1767225600", ""), "backup:header_shape"},
      {replaced(kComplete, "\"complete\"", "\"full\""), "backup:header_shape"},
      {replaced(kComplete, "\"argon2id\"", "\"argon2i\""), "backup:header_shape"},
      {replaced(kComplete, "\"pCost\":1", "\"pCost\":1,\"version\":19"), "backup:header_shape"},
      // The drive id only in its canonical form.
      {replaced(kComplete, "3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e",
                "3F2B8C1D-5E6A-4B7C-8D9E-0F1A2B3C4D5E"),
       "backup:header_shape"},
      {replaced(kComplete, "\"3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e\"",
                "\"{3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e}\""),
       "backup:header_shape"},
      {replaced(kComplete, "3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e",
                "urn:uuid:3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e"),
       "backup:header_shape"},
      {replaced(kComplete, "3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e",
                "3f2b8c1d5e6a4b7c8d9e0f1a2b3c4d5e"),
       "backup:header_shape"},
      // Integers: no fraction, exponent or -0, and within the field's range.
      {replaced(kComplete, "\"formatVersion\":1", "\"formatVersion\":1.0"), "backup:header_shape"},
      {replaced(kComplete, "\"formatVersion\":1", "\"formatVersion\":65537"),
       "backup:header_shape"},
      {replaced(kComplete, "1767225600", "-0"), "backup:header_shape"},
      {replaced(kComplete, "1767225600", "1.7e9"), "backup:header_shape"},
      {replaced(kComplete, "1767225600", "9223372036854775808"), "backup:header_shape"},
      {replaced(kComplete, "\"mCostKib\":8192", "\"mCostKib\":4294967296"), "backup:header_shape"},
      {replaced(kComplete, "\"chunkCount\":3", "\"chunkCount\":-1"), "backup:header_shape"},
      {replaced(kComplete, "\"chunkCount\":3", "\"chunkCount\":\"3\""), "backup:header_shape"},
      {replaced(kComplete, "\"chunkCount\":3", "\"chunkCount\":-0"), "backup:header_shape"},
      {"[]", "backup:header_shape"},
      // What the hardened parser refuses.
      {appended(kComplete, "\"mode\":\"folder\""), "backup:header_json"},
      {appended(kComplete, "\"x\":[[[[[[[[[]]]]]]]]]"), "backup:header_json"},
      {replaced(kComplete, "argon2id", "argon2\xff"), "backup:header_json"},
      {kComplete + "x", "backup:header_json"},
      // Accepted forms.
      {replaced(kComplete, "1767225600", "-9223372036854775808"), "ok"},
      {replaced(kComplete, "1767225600", "0"), "ok"},
      {appended(kMetadata, "\"chunkCount\":null"), "ok"},
      {appended(kMetadata, "\"chunkCount\":0"), "ok"},
      {appended(kMetadata, "\"chunkCount\":1"), "backup:unexpected_chunk_count"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.json), c.code) << c.json;
}

TEST(Header, ValidationRunsItsChecksInOrder) {
  // Changes a good header, then sends it through write and read before validating. The write must
  // succeed even for bad values, since judging them is left to validate.
  const auto with = [](auto change, BackupMode mode = BackupMode::kComplete) {
    auto header = header_for(kDrive, mode, 3);
    change(header);
    MemorySink sink;
    EXPECT_TRUE(write_header(sink, kArchiveMagic, header));
    const auto read = read_bytes_header(sink.bytes());
    if (!read) return read.error().detail();
    const auto valid = read->validate();
    return valid ? std::string("ok") : valid.error().detail();
  };
  using H = PublicHeader;
  EXPECT_EQ(with([](H& h) { h.format_version = 2; }), "backup:format_version");
  // Two faults at once show the order of the checks: the version is reported before the salt.
  EXPECT_EQ(with([](H& h) { h.format_version = 2, h.salt.resize(15); }), "backup:format_version");
  EXPECT_EQ(with([](H& h) { h.salt.resize(15); }), "backup:salt_length");
  // Salt lengths from 16 to 64 bytes pass; 15 and 65 fall just outside.
  EXPECT_EQ(with([](H& h) { h.salt.resize(16); }), "ok");
  EXPECT_EQ(with([](H& h) { h.salt.resize(64); }), "ok");
  EXPECT_EQ(with([](H& h) { h.salt.resize(65); }), "backup:salt_length");
  // The salt is checked before the key derivation costs.
  EXPECT_EQ(with([](H& h) { h.salt.clear(), h.kdf.t_cost = 0; }), "backup:salt_length");
  // The memory cost may run from 8192 to 4194304 KiB, both ends included.
  EXPECT_EQ(with([](H& h) { h.kdf.m_cost_kib = 8191; }), "backup:kdf_params_rejected");
  EXPECT_EQ(with([](H& h) { h.kdf.m_cost_kib = 4194304; }), "ok");
  EXPECT_EQ(with([](H& h) { h.kdf.m_cost_kib = 4194305; }), "backup:kdf_params_rejected");
  // The time and parallel costs share the range 1 to 64; 0 and 65 are the nearest values outside
  // it.
  for (std::uint32_t bad : {0u, 65u}) {
    EXPECT_EQ(with([&](H& h) { h.kdf.t_cost = bad; }), "backup:kdf_params_rejected");
    EXPECT_EQ(with([&](H& h) { h.kdf.p_cost = bad; }), "backup:kdf_params_rejected");
  }
  EXPECT_EQ(with([](H& h) { h.kdf.t_cost = 64, h.kdf.p_cost = 64; }), "ok");
  // The costs are checked before the chunk count, so the missing count is not what gets reported.
  EXPECT_EQ(with([](H& h) { h.kdf.p_cost = 0, h.chunk_count.reset(); }),
            "backup:kdf_params_rejected");
  EXPECT_EQ(with([](H& h) { h.chunk_count.reset(); }), "backup:missing_chunk_count");
  EXPECT_EQ(with([](H& h) { h.chunk_count.reset(); }, BackupMode::kFolder),
            "backup:missing_chunk_count");
  // Zero is a valid count for a folder backup, while an absent one is an error.
  EXPECT_EQ(with([](H& h) { h.chunk_count = 0; }, BackupMode::kFolder), "ok");
  EXPECT_EQ(with([](H& h) { h.chunk_count = 1; }, BackupMode::kMetadata),
            "backup:unexpected_chunk_count");
  EXPECT_EQ(with([](H& h) { h.chunk_count = 5'000'000; }), "ok");
  // The cap is 5,000,000 chunks, itself allowed by the case above.
  EXPECT_EQ(with([](H& h) { h.chunk_count = 5'000'001; }), "backup:chunk_count_cap");
}

TEST(Header, WritingRefusesWhatCannotBeReadBackAndSurvivesShortWrites) {
  MemorySink sink;
  // The padding alone fills the cap, and the JSON around it adds 10 bytes.
  const nlohmann::ordered_json too_large{{"pad", std::string(kMaxHeaderBytes, 'x')}};
  EXPECT_EQ(write_header_file(sink, kArchiveMagic, too_large).error(),
            DriveError::internal("backup:header_too_large"));
  // The size is checked before the first byte goes out, so a refused header leaves no partial
  // magic behind.
  EXPECT_TRUE(sink.bytes().empty());
  // 0xc3 starts a two-byte UTF-8 sequence that never gets its second byte, so the record cannot be
  // encoded as JSON.
  const nlohmann::ordered_json not_utf8{{"name", "\xc3"}};
  EXPECT_EQ(write_header_file(sink, kArchiveMagic, not_utf8).error(),
            DriveError::internal("backup:header_encode"));
  EXPECT_TRUE(sink.bytes().empty());

  // A file that takes a byte at a time gets the same bytes; one that takes none fails.
  class Trickle final : public ByteSink {
   public:
    explicit Trickle(std::size_t limit) : limit_(limit) {}
    IoResult<std::size_t> write(ByteView bytes) override {
      // Returning 0 is no error by itself; the writer has to see it as a lack of progress, or it
      // would repeat the write forever.
      if (taken.size() >= limit_ || bytes.empty()) return 0;
      taken.push_back(bytes.front());
      return 1;
    }
    Bytes taken;

   private:
    std::size_t limit_;
  };
  const auto record = header_json(header_for(kDrive, BackupMode::kComplete, 3));
  // The sink is still empty after the two refusals, so it now holds exactly one record to compare
  // with.
  ASSERT_TRUE(write_header_file(sink, kArchiveMagic, record));
  Trickle trickle(SIZE_MAX);
  EXPECT_EQ(write_header_file(trickle, kArchiveMagic, record), sink.bytes().size());
  EXPECT_EQ(trickle.taken, sink.bytes());
  // A limit of 20 takes the magic, the length and 5 bytes of JSON, so the writes stop in the
  // middle of the record.
  Trickle stuck(20);
  EXPECT_EQ(write_header_file(stuck, kArchiveMagic, record).error(),
            DriveError::internal("backup:write:WriteZero"));
}

TEST(InspectBackup, ReadsAndValidatesOnlyTheHeaderOfAFile) {
  testing::TempDir dir;
  const auto header = header_for(kDrive, BackupMode::kComplete, 3);
  MemorySink sink;
  ASSERT_TRUE(write_header(sink, kArchiveMagic, header));
  Bytes bytes = sink.bytes();
  // The filler is not a valid frame, so the call would fail if it went on past the header.
  bytes.insert(bytes.end(), 100, 0xee);  // frames are not read
  testing::write_bytes(dir / "a.txbak", bytes);
  EXPECT_EQ(inspect_backup(dir / "a.txbak"), header);

  auto weak = header;
  // One below the lowest memory cost: the file reads well and is refused by validation.
  weak.kdf.m_cost_kib = 8191;
  MemorySink weak_sink;
  ASSERT_TRUE(write_header(weak_sink, kArchiveMagic, weak));
  testing::write_bytes(dir / "weak.txbak", weak_sink.bytes());
  EXPECT_EQ(inspect_backup(dir / "weak.txbak").error().detail(), "backup:kdf_params_rejected");

  // Ten bytes are one short of the magic.
  testing::write_bytes(dir / "short.txbak", ByteView(sink.bytes()).first(10));
  EXPECT_EQ(inspect_backup(dir / "short.txbak").error().detail(), "backup:magic:truncated");
}

TEST(InspectBackup, FilesThatCannotBeOpenedMapByKind) {
  testing::TempDir dir;
  testing::write_bytes(dir / "plain", base::as_bytes("x"));
  // Only a missing file is the caller's invalid input; the other rows are internal errors naming
  // their kind. On Linux a directory can be opened for reading, yet its failure is still expected
  // under backup:open. The last path is built with an explicit length of 3 to keep its NUL byte;
  // as a plain C string it would end after the a.
  const struct {
    std::filesystem::path path;
    DriveError error;
  } cases[] = {
      {dir / "missing.txbak", DriveError::invalid_input("backup:open:not_found")},
      {dir.path(), DriveError::internal("backup:open:IsADirectory")},
      {dir / "plain" / "below", DriveError::internal("backup:open:NotADirectory")},
      {std::filesystem::path(std::string("a\0b", 3)),
       DriveError::internal("backup:open:InvalidInput")},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect_backup(c.path).error(), c.error) << c.path;
}

TEST(BackupMode, TextsRoundTripAndNothingElseParses) {
  for (auto mode : {BackupMode::kMetadata, BackupMode::kComplete, BackupMode::kFolder}) {
    EXPECT_EQ(mode_from_str(as_str(mode)), mode);
  }
  EXPECT_EQ(as_str(BackupMode::kFolder), "folder");
  // Matching is case-sensitive.
  EXPECT_EQ(mode_from_str("Complete"), std::nullopt);
  EXPECT_EQ(mode_from_str("full"), std::nullopt);
}

}  // namespace
}  // namespace tamblorix::backup::format
