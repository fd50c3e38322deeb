// The golden archives of tests/data/golden, written once by generate.cpp there: every build
// must read them byte for byte as they are. If one fails, the archive format, the payload's
// form, a label or the table list changed, and archives already written would be lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "catalogue_load.hpp"
#include "tamblorix/backup/format.hpp"
#include "tamblorix/backup/testing/archive_kit.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/kdf.hpp"
#include "test_support.hpp"
#include "vectors.hpp"

namespace tamblorix::backup {
namespace {

namespace fs = std::filesystem;
using base::Bytes;
using testing::read_bytes;
using testing::text_of;
using testing::to_hex;

const fs::path kFolder = fs::path(TAMBLORIX_TEST_DATA_DIR) / "golden";

std::vector<testing::Vector> vectors() {
  return testing::load_vectors(kFolder, {"comment", "archive", "passphrase", "key", "header",
                                         "payload", "records", "expect"});
}

TEST(Golden, EveryArchiveIsReadAsItWasWritten) {
  const auto all = vectors();
  std::set<std::string> modes;
  for (const auto& v : all) {
    SCOPED_TRACE(v.name);
    ASSERT_EQ(v.get("expect"), "success");
    const auto path = kFolder / v.get("archive");
    const auto bytes = read_bytes(path);
    ASSERT_FALSE(bytes.empty());

    const auto header = format::inspect_backup(path);
    ASSERT_TRUE(header) << header.error().detail();
    EXPECT_EQ(format::header_json(*header).dump(), text_of(read_bytes(kFolder / v.get("header"))));
    modes.insert(std::string(format::as_str(header->mode)));

    const auto key =
        crypto::kdf::derive_key(v.get("passphrase"), header->salt, *header->kdf.to_params());
    ASSERT_TRUE(key);
    EXPECT_EQ(to_hex(key->span()), v.get("key"));

    const auto contents = testing::read_archive_with_passphrase(bytes, v.get("passphrase"));
    ASSERT_TRUE(contents) << contents.error().detail();
    EXPECT_EQ(contents->header, *header);
    EXPECT_EQ(payload::to_json(contents->payload), text_of(read_bytes(kFolder / v.get("payload"))));
    EXPECT_EQ(contents->payload.drive_id, header->drive_id);
    EXPECT_EQ(contents->payload.object_count, std::stoull(v.get("records")));
    ASSERT_EQ(contents->records.size(), std::stoull(v.get("records")));

    // Each record is the stored object its objects row names, as its hash says.
    std::map<std::string, Bytes> hash_by_identifier;
    for (const auto& row : *contents->payload.rows("objects")) {
      hash_by_identifier[std::get<std::string>(row[3])] = std::get<Bytes>(row[5]);
    }
    std::string previous;
    for (const auto& [head, body] : contents->records) {
      EXPECT_GT(head.id, previous);  // ascending ids
      previous = head.id;
      ASSERT_TRUE(hash_by_identifier.contains(head.id)) << head.id;
      const auto digest = crypto::blake3::blake3_hash(body);
      EXPECT_EQ(Bytes(digest.begin(), digest.end()), hash_by_identifier[head.id]) << head.id;
    }
    if (header->mode == format::BackupMode::kComplete) {
      EXPECT_LT(contents->records.size(), hash_by_identifier.size());  // one object was absent
    }

    // The rows go into an empty catalogue as they are.
    testing::TempDir dir;
    auto db = core::db::Db::open(dir / "restored.sqlite3");
    ASSERT_TRUE(db);
    const auto loaded = testing::load(*db, contents->payload.tables);
    ASSERT_TRUE(loaded) << loaded.error().detail();
    EXPECT_EQ(testing::dump(*db, header->drive_id), contents->payload.tables);

    const auto wrong = testing::read_archive_with_passphrase(bytes, "not the golden passphrase");
    EXPECT_EQ(wrong.error().detail(), "backup:frame_auth");
  }
  EXPECT_EQ(modes, (std::set<std::string>{"metadata", "complete"}));
}

}  // namespace
}  // namespace tamblorix::backup
