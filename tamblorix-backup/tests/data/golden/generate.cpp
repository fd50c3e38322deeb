// Writes the golden archives once: a real drive at the floor key-derivation parameters, filled
// by the drive kit, written as a metadata and a complete archive with a fixed passphrase and
// salt, each beside its header JSON, its payload JSON and a vector file naming them; and the
// fuzz seeds taken from them. Both archives share one salt, so one derived key serves the frames
// fuzzer; the real writer draws a fresh salt for every archive. One object file is removed
// before the complete archive is written, as an object not present locally would be.
//
//   generate.sh runs it and checks the key with Debian's argon2 tool. The files are frozen once
//   written: every build must read them as they are.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tamblorix/backup/deflate.hpp"
#include "tamblorix/backup/frames.hpp"
#include "tamblorix/backup/rows.hpp"
#include "tamblorix/backup/testing/drive_kit.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "tamblorix/crypto/blake3.hpp"

namespace {

using namespace tamblorix;
using namespace tamblorix::backup;
namespace fs = std::filesystem;

constexpr std::string_view kPassphrase = "golden drive passphrase";
constexpr std::string_view kSalt = "golden-archive-salt-0123456789ab";
constexpr std::int64_t kCreatedAt = 1767225600;
const format::DriveId kDrive = *format::DriveId::parse("0c5a3e1f-7b2d-4e9a-8f6c-1d2e3f4a5b6c");

std::string hex(base::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

void write_file(const fs::path& path, base::ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

base::Bytes be(std::uint64_t value, std::size_t size) {
  base::Bytes out;
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

struct Written {
  base::Bytes archive;
  std::size_t header_size = 0;
  base::Bytes records_plaintext;
  std::size_t records = 0;
};

format::Result<Written> write_archive(testing::OpenDrive& drive, format::BackupMode mode,
                                      const fs::path& out, const fs::path& corpus,
                                      base::ByteView key) {
  const auto name = std::string(format::as_str(mode));
  std::vector<payload::TableRows> tables;
  for (const auto& spec : tables::kTables) {
    tables.push_back({std::string(spec.name), TRY(rows::read_table(drive.db, spec, kDrive))});
  }
  // The objects whose files are present, in id order.
  std::vector<contracts::ids::ObjectId> ids;
  if (mode == format::BackupMode::kComplete) {
    for (const auto& row : tables[6].rows) {
      const auto id = *contracts::ids::ObjectId::parse(std::get<std::string>(row[0]));
      if (fs::is_regular_file(drive.store.object_path(id))) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
  }
  const auto p =
      TRY(payload::Payload::create(mode, kDrive, kCreatedAt, ids.size(), std::move(tables)));
  const auto json = TRY(payload::to_json(p));
  const auto compressed = TRY(format::compress(base::as_bytes(json)));

  format::PublicHeader header{.mode = mode,
                              .drive_id = kDrive,
                              .created_at = kCreatedAt,
                              .kdf = format::KdfSpec::from_params(core::testing::kQuickKdf),
                              .salt = base::Bytes(kSalt.begin(), kSalt.end())};
  if (mode != format::BackupMode::kMetadata) header.chunk_count = ids.size();

  Written written;
  format::MemorySink sink;
  written.header_size = TRY(format::write_header(sink, format::kArchiveMagic, header));
  format::FrameWriter writer(sink, base::SecretBytes::copy_of(key), kDrive, mode);
  TRY(writer.write(be(compressed.size(), 8)));
  TRY(writer.write(compressed));
  for (const auto& id : ids) {
    const auto body = TRY(drive.store.read_object(id));
    const auto record_id = id.to_simple();
    base::Bytes head = be(record_id.size(), 4);
    head.insert(head.end(), record_id.begin(), record_id.end());
    const auto length = be(body.size(), 8);
    head.insert(head.end(), length.begin(), length.end());
    for (const base::ByteView part : {base::ByteView(head), base::ByteView(body)}) {
      TRY(writer.write(part));
      written.records_plaintext.insert(written.records_plaintext.end(), part.begin(), part.end());
    }
  }
  TRY(writer.finish());
  written.archive = std::move(sink).take();
  written.records = ids.size();

  const auto header_json = format::header_json(header).dump();
  write_file(out / (name + ".txbak"), written.archive);
  write_file(out / (name + ".header.json"), base::as_bytes(header_json));
  write_file(out / (name + ".payload.json"), base::as_bytes(json));
  const std::string vector =
      "comment: a " + name +
      " archive of a drive with folders, two imported files, a trashed "
      "folder, a device, a share with an event and a sealed setting\n"
      "archive: " +
      name + ".txbak\npassphrase: " + std::string(kPassphrase) + "\nkey: " + hex(key) +
      "\nheader: " + name + ".header.json\npayload: " + name +
      ".payload.json\nrecords: " + std::to_string(written.records) + "\nexpect: success\n\n";
  write_file(out / name, base::as_bytes(vector));

  const auto archive = base::ByteView(written.archive);
  write_file(corpus / "backup_header" / ("golden-" + name), archive.first(written.header_size));
  write_file(corpus / "backup_frames" / ("golden-" + name), archive.subspan(written.header_size));
  write_file(corpus / "backup_inflate" / ("golden-" + name), compressed);
  write_file(corpus / "backup_payload" / ("golden-" + name), base::as_bytes(json));
  if (!written.records_plaintext.empty()) {
    write_file(corpus / "backup_records" / ("golden-" + name), written.records_plaintext);
  }
  return written;
}

format::Result<void> run(const fs::path& out, const fs::path& corpus) {
  std::string pattern = (fs::temp_directory_path() / "tamblorix-golden-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(format::DriveError::internal("mkdtemp"));
  const fs::path scratch = pattern;
  fs::create_directories(scratch / "drive");
  for (const auto* name :
       {"backup_header", "backup_frames", "backup_records", "backup_inflate", "backup_payload"}) {
    fs::create_directories(corpus / name);
  }
  auto drive = TRY(testing::create_drive(scratch / "drive", kDrive, "drive unlock passphrase"));
  TRY(testing::populate(drive.db, drive.session, drive.store, scratch));

  auto key = crypto::kdf::derive_key(kPassphrase, base::as_bytes(kSalt), core::testing::kQuickKdf);
  if (!key) return std::unexpected(format::DriveError::internal("derive"));
  TRY(write_archive(drive, format::BackupMode::kMetadata, out, corpus, key->span()));

  // One chunk left out of the local store: its row stays in the payload, its record is absent.
  const auto objects = TRY(rows::read_table(drive.db, tables::kTables[6], kDrive));
  const auto first = *contracts::ids::ObjectId::parse(std::get<std::string>(objects.front()[0]));
  fs::remove(drive.store.object_path(first));
  TRY(write_archive(drive, format::BackupMode::kComplete, out, corpus, key->span()));
  fs::remove_all(scratch);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <golden folder> <fuzz corpus folder>\n", argv[0]);
    return 2;
  }
  const auto done = run(argv[1], argv[2]);
  if (!done) {
    std::fprintf(stderr, "failed: %s\n", done.error().detail().c_str());
    return 1;
  }
  return 0;
}
