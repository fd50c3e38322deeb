// Golden vectors of the backup labels (tests/data/labels, written by generate.sh there with
// b3sum). If one fails, a label or the layout of a hash changed, and no archive or recovery
// package written before can be read any more.
#include "tamblorix/backup/labels.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tamblorix/backup/frames.hpp"
#include "tamblorix/backup/payload.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "test_support.hpp"
#include "vectors.hpp"

namespace tamblorix::backup::labels {
namespace {

using testing::to_hex;

std::vector<testing::Vector> vectors() {
  return testing::load_vectors(std::filesystem::path(TAMBLORIX_TEST_DATA_DIR) / "labels",
                               {"comment", "kind", "label", "drive", "mode", "frame", "table",
                                "row-count", "rows", "entry", "expect"});
}

// Ties the names used in the vector files to the constants in the code. An unknown name is
// recorded as a failure and the run goes on to the remaining vectors.
std::string_view label_named(std::string_view name) {
  if (name == "archive-frame") return kArchiveFramePurpose;
  if (name == "table-hash") return kTableHashPurpose;
  if (name == "root-hash") return kRootHashPurpose;
  if (name == "recovery-body") return kRecoveryBodyPurpose;
  ADD_FAILURE() << "unknown label " << name;
  return {};
}

// The table's rows as the payload reader sees them: the vector's JSON must be the canonical
// text of those rows.
std::vector<payload::Row> rows_of(const std::string& json) {
  // Wraps the rows in the smallest payload the reader accepts, with one table and an empty
  // integrity tree. That tree does not match the table, which does no harm because only from_json
  // runs here and verify is not called.
  const auto payload = payload::from_json(
      R"({"formatVersion":1,"mode":"metadata","driveId":"3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e",)"
      R"("createdAt":0,"objectCount":0,"tables":[{"table":"t","rows":)" +
      json + R"(}],"integrityTree":{"perTable":[],"root":""}})");
  EXPECT_TRUE(payload) << json;
  // A failed parse gives no rows instead of dereferencing an error; the expectation above has
  // already failed the test.
  return payload ? payload->tables[0].rows : std::vector<payload::Row>{};
}

TEST(Labels, GoldenVectors) {
  const auto all = vectors();
  std::set<std::string> kinds;
  for (const auto& v : all) {
    const auto kind = v.get("kind");
    const auto expect = v.get("expect");
    kinds.insert(kind);
    if (kind == "label") {
      EXPECT_EQ(label_named(v.get("label")), expect) << v.name;
    } else if (kind == "frame-aad") {
      const auto drive = format::DriveId::parse(v.get("drive"));
      const auto mode = format::mode_from_str(v.get("mode"));
      ASSERT_TRUE(drive && mode) << v.name;
      EXPECT_EQ(format::frame_aad(*drive, *mode, std::stoull(v.get("frame"))).text(), expect)
          << v.name;
    } else if (kind == "recovery-aad") {
      // The text is assembled here from the label and its fields, so the order, drive before v, is
      // part of what the vector pins.
      EXPECT_EQ(crypto::aad::Aad(kRecoveryBodyPurpose)
                    .field("drive", v.get("drive"))
                    .field("v", "1")
                    .text(),
                expect)
          << v.name;
    } else if (kind == "table-hash") {
      const auto rows = rows_of(v.get("rows"));
      // Writing the parsed rows again must give the vector's own text. The hash below is then
      // taken over that text, so the hash and the writer are checked independently of each other.
      EXPECT_EQ(payload::rows_json(rows), v.get("rows")) << v.name;
      const auto count = std::stoull(v.get("row-count"));
      EXPECT_EQ(rows.size(), count) << v.name;
      EXPECT_EQ(to_hex(payload::table_hash(v.get("table"), v.get("rows"), count)), expect)
          << v.name;
    } else if (kind == "root-hash") {
      std::vector<payload::TableHash> entries;
      for (const auto& entry : v.all("entry")) {
        // An entry is a name, a row count and a hex hash parted by spaces: "nodes 2 0aff" would
        // give the name nodes, the count 2 and the bytes 0x0a and 0xff.
        std::istringstream fields(entry);
        std::string name, hex;
        std::uint64_t count = 0;
        fields >> name >> count >> hex;
        payload::TableHash hash{.table = name, .row_count = count, .hash = {}};
        // Comparing i + 1 with the size avoids subtracting from an unsigned 0 when the hash text
        // is empty.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
          hash.hash.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        entries.push_back(std::move(hash));
      }
      EXPECT_EQ(to_hex(payload::root_hash(entries)), expect) << v.name;
    } else {
      ADD_FAILURE() << v.name << ": unknown kind " << kind;
    }
  }
  // The loop only checks the vectors it finds, so a kind with no vector left would otherwise go
  // unnoticed.
  EXPECT_EQ(kinds, (std::set<std::string>{"label", "frame-aad", "recovery-aad", "table-hash",
                                          "root-hash"}));
  EXPECT_GE(all.size(), 12u);
}

}  // namespace
}  // namespace tamblorix::backup::labels
