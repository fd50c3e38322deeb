// The typed row decoders over a catalogue whose rows are made of fuzzed cells. A damaged or
// hostile catalogue file may hold anything in any column: values of another storage class,
// texts that are no UUID or no enumeration text, invalid UTF-8, integers out of range. Every
// reader of the records must then fail with "db:row_decode" (or succeed), never crash, and
// never report another failure.
//
// Input: rows, one after the other. A row is one byte choosing the table, then one cell per
// column of that table in schema order. A cell is a tag byte, then its value:
//   0 NULL · 1 integer (8 bytes, little-endian) · 2 real (8 bytes) · 3 text (length byte, bytes)
//   4 blob (length byte, bytes) · 5 one of four fixed ids as text (1 byte) · 6 small integer
//   (1 byte)
// The fixed ids are the ones the readers are asked for, so fuzzed rows are found by them.
// Constraint checks are off so that values of every kind reach the decoders; each input runs in
// a transaction that is rolled back.
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/transfer_queue.hpp"

namespace {

using namespace tamblorix;
using contracts::enums::TransferDirection;
using core::db::Db;
using core::db::Param;

constexpr std::array<std::string_view, 4> kFixedIds = {
    "00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
    "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004"};

constexpr std::array<std::string_view, 10> kTables = {
    "drives",        "key_envelopes", "domain_keys", "providers", "nodes",
    "file_versions", "file_chunks",   "objects",     "transfers", "audit_events"};

struct Table {
  std::string name;
  std::vector<std::string> columns;
  std::string insert;  // INSERT with one numbered parameter per column
};

struct Catalogue {
  Db db;
  std::vector<Table> tables;
};

Catalogue make_catalogue() {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) std::abort();
  auto db = must(Db::from_connection(core::db::Connection(raw)), "catalogue");
  must(db.execute_batch("PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON;"),
       "pragmas");
  std::vector<Table> tables;
  for (const std::string_view name : kTables) {
    Table table{std::string(name), {}, {}};
    table.columns = must(db.query_all("SELECT name FROM pragma_table_info(?1) ORDER BY cid",
                                      core::db::column<std::string>(0), name),
                         "columns");
    if (table.columns.empty()) std::abort();
    std::string names;
    std::string params;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      names += (i ? ", " : "") + table.columns[i];
      params += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    table.insert = "INSERT INTO " + table.name + " (" + names + ") VALUES (" + params + ")";
    tables.push_back(std::move(table));
  }
  return Catalogue{std::move(db), std::move(tables)};
}

// Reads cells off the input; past its end every cell is NULL.
class Cells {
 public:
  Cells(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  Param next() {
    switch (byte() % 7) {
      case 1:
        return static_cast<std::int64_t>(word());
      case 2: {
        const std::uint64_t bits = word();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case 3: {
        const std::string_view piece = run();
        return std::string(piece);
      }
      case 4: {
        const std::string_view piece = run();
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                             piece.size());
      }
      case 5:
        return kFixedIds[byte() % kFixedIds.size()];
      case 6:
        return std::int64_t{byte()};
      default:
        return Param{};
    }
  }

 private:
  std::uint64_t word() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }
  std::string_view run() {
    const std::size_t wanted = byte();
    const std::size_t length = std::min(wanted, size_ - std::min(at_, size_));
    const std::string_view piece(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return piece;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

template <class T>
void judge(const core::db::Result<T>& result) {
  if (result) return;
  if (result.error().kind() != contracts::error::ErrorKind::kDriveCorrupt ||
      result.error().detail() != "db:row_decode") {
    std::abort();
  }
}

template <class Id>
Id fixed(std::size_t i) {
  return must(Id::parse(kFixedIds[i]), "fixed id");
}

void read_everything(Db& db) {
  using namespace contracts::ids;
  judge(core::db::list_drive_ids(db));
  // Rows of the other two ids are still reached through the listings of these drives.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto drive = fixed<DriveId>(i);
    const auto node = fixed<NodeId>(i);
    const auto version = fixed<VersionId>(i);
    const auto object = fixed<ObjectId>(i);
    judge(core::db::get_drive(db, drive));
    judge(core::db::active_envelopes(db, drive, "passphrase"));
    judge(core::db::load_domain_keys(db, drive));
    judge(core::db::get_provider(db, fixed<ProviderId>(i)));
    judge(core::db::list_providers(db, drive));
    judge(core::db::get_node(db, node));
    judge(core::db::list_child_nodes(db, drive, std::nullopt));
    judge(core::db::list_child_nodes(db, drive, node));
    judge(core::db::list_trashed_nodes(db, drive));
    judge(core::db::subtree_node_ids(db, node));
    judge(core::db::get_file_version(db, version));
    judge(core::db::list_versions_for_node(db, node));
    judge(core::db::object_ids_for_node(db, node));
    judge(core::db::chunks_for_version(db, version));
    judge(core::db::get_object(db, object));
    judge(core::db::list_objects(db, drive));
    judge(core::db::last_audit_hash(db, drive));
    judge(core::db::list_audit_events(db, drive));
    judge(core::transfers::list_active(db, drive));
    judge(core::transfers::next_runnable(db, drive, 0, TransferDirection::kUpload, 8));
    judge(core::transfers::latest_open(db, drive, object, TransferDirection::kUpload));
    judge(core::transfers::get_transfer(db, fixed<TransferId>(i)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Catalogue catalogue = make_catalogue();
  Cells cells(data, size);
  auto tx = must(core::db::Transaction::begin(catalogue.db), "begin");
  while (!cells.done()) {
    const Table& table = catalogue.tables[cells.byte() % catalogue.tables.size()];
    std::vector<Param> row;
    for (std::size_t i = 0; i < table.columns.size(); ++i) row.push_back(cells.next());
    // A row the engine refuses (a repeated key, NULL where NOT NULL) is simply not stored.
    (void)catalogue.db.run_with(table.insert, row, nullptr);
  }
  read_everything(catalogue.db);
  return 0;
}
