#pragma once

// Test support for archives: building them with a fixed key (no key derivation), frames that
// break the writer's rules, the layout of an archive's parts, ways to damage one, and a reader
// of a whole archive in memory that stops at the first failure as a restore does. Never linked
// into the application.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamblorix/backup/format.hpp"
#include "tamblorix/backup/frames.hpp"
#include "tamblorix/backup/payload.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::backup::testing {

using base::Bytes;
using base::ByteView;
using format::BackupMode;
using format::DriveId;
using format::PublicHeader;
using format::Result;

// 32 fixed bytes standing in for a derived archive key.
[[nodiscard]] base::SecretBytes fixed_key();
// A copy of `key` that an archive writer or reader may take over.
[[nodiscard]] base::SecretBytes key_copy(ByteView key);

// A header of the mode at the floor parameters with a 32-byte salt and the chunk count the
// mode needs (`chunk_count` for complete and folder).
[[nodiscard]] PublicHeader header_for(const DriveId& drive, BackupMode mode,
                                      std::uint64_t chunk_count = 0);

struct Record {
  std::string id;
  Bytes body;
};

// The plaintext stream: 8-byte length, the compressed payload, then each record's id length,
// id, body length and body.
[[nodiscard]] Bytes plaintext_stream(ByteView compressed_payload,
                                     const std::vector<Record>& records);

// The header followed by `plaintext` sealed into frames by the archive's frame writer.
[[nodiscard]] Bytes build_archive(const PublicHeader& header, ByteView key, ByteView plaintext);

// One frame with its length prefix, sealed at `index` whatever the size of the plaintext.
[[nodiscard]] Bytes sealed_frame(ByteView key, const DriveId& drive, BackupMode mode,
                                 std::uint64_t index, ByteView plaintext);
// A length prefix of any value followed by any bytes.
[[nodiscard]] Bytes raw_frame(std::uint32_t declared_length, ByteView body);

// Where the parts of an archive lie, found from the length prefixes alone (nothing is opened).
struct Part {
  std::size_t offset = 0;
  std::size_t size = 0;
};
struct Layout {
  Part magic;
  Part header_length;
  Part header;
  std::vector<Part> frames;  // each with its 4-byte length prefix
};
[[nodiscard]] Layout layout(ByteView archive);

// Damaged copies.
[[nodiscard]] Bytes flip(Bytes archive, std::size_t offset);
[[nodiscard]] Bytes truncate(Bytes archive, std::size_t size);
[[nodiscard]] Bytes swap_frames(ByteView archive, std::size_t i, std::size_t j);
// Frame i of `archive` replaced by frame j of `donor`.
[[nodiscard]] Bytes splice_frame(ByteView archive, std::size_t i, ByteView donor, std::size_t j);
[[nodiscard]] Bytes append(Bytes archive, ByteView extra);

struct ArchiveContents {
  PublicHeader header;
  payload::Payload payload;
  std::vector<std::pair<format::RecordHead, Bytes>> records;
};

// Reads a whole archive from memory: header (validated), payload length and bytes, inflation,
// payload parse and verification, the header's number of records and the end rule. The first
// failure is returned with its code. The second form derives the key from `passphrase` with the
// header's salt and parameters (a failure is "backup:kdf").
[[nodiscard]] Result<ArchiveContents> read_archive(ByteView archive, ByteView key);
[[nodiscard]] Result<ArchiveContents> read_archive_with_passphrase(ByteView archive,
                                                                   std::string_view passphrase);

}  // namespace tamblorix::backup::testing
