/*
 * Builds, damages and reads back archives held wholly in memory. The builders lay out a plaintext
 * stream and seal it into length-prefixed frames after a header; the damage helpers work on
 * copies, and those that move whole frames find them through the length prefixes. The reader goes
 * through the same layout in order and returns the first failure as a result, whereas a builder
 * that cannot do its work ends the process, since a test could not go on with a half-made archive.
 */
#include "tamblorix/backup/testing/archive_kit.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "tamblorix/backup/deflate.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::backup::testing {
namespace {

template <std::size_t N>
void put_big_endian(Bytes& out, std::uint64_t value) {
  // Counts down from N - 1 so the highest byte goes first: with N = 4, 258 becomes 00 00 01 02.
  // Testing before the decrement ends the loop at zero without an unsigned index wrapping inside
  // the body.
  for (std::size_t i = N; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t big_endian_at(ByteView bytes, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "archive kit: %s\n", what);
  std::abort();
}

Bytes part_of(ByteView archive, const Part& part) {
  return Bytes(archive.begin() + static_cast<std::ptrdiff_t>(part.offset),
               archive.begin() + static_cast<std::ptrdiff_t>(part.offset + part.size));
}

}  // namespace

// The bytes run from 0xa0 to 0xbf, all different, so a shifted or reordered key does not equal
// this one.
base::SecretBytes fixed_key() {
  base::SecretBytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(0xa0 + i);
  return key;
}

base::SecretBytes key_copy(ByteView key) { return base::SecretBytes::copy_of(key); }

PublicHeader header_for(const DriveId& drive, BackupMode mode, std::uint64_t chunk_count) {
  PublicHeader header{.mode = mode,
                      .drive_id = drive,
                      .created_at = 1767225600,
                      .kdf = {.m_cost_kib = 8192, .t_cost = 1, .p_cost = 1},
                      .salt = Bytes(32, 0x5a)};
  // A metadata header leaves the count unset even if the caller passed one, which matches
  // read_archive expecting no records in that mode.
  if (mode != BackupMode::kMetadata) header.chunk_count = chunk_count;
  return header;
}

// The payload is stored as given, so the caller compresses it first. A record with a 2-byte id and
// a 3-byte body takes 4 + 2 + 8 + 3 = 17 bytes.
Bytes plaintext_stream(ByteView compressed_payload, const std::vector<Record>& records) {
  Bytes out;
  put_big_endian<8>(out, compressed_payload.size());
  out.insert(out.end(), compressed_payload.begin(), compressed_payload.end());
  for (const auto& record : records) {
    put_big_endian<4>(out, record.id.size());
    out.insert(out.end(), record.id.begin(), record.id.end());
    put_big_endian<8>(out, record.body.size());
    out.insert(out.end(), record.body.begin(), record.body.end());
  }
  return out;
}

Bytes build_archive(const PublicHeader& header, ByteView key, ByteView plaintext) {
  format::MemorySink sink;
  if (!format::write_header(sink, format::kArchiveMagic, header)) broken("header not written");
  format::FrameWriter writer(sink, key_copy(key), header.drive_id, header.mode);
  // The short circuit means finish runs only after a successful write, and the sink's bytes are
  // taken only once both have succeeded.
  if (!writer.write(plaintext) || !writer.finish()) broken("frames not written");
  return std::move(sink).take();
}

Bytes sealed_frame(ByteView key, const DriveId& drive, BackupMode mode, std::uint64_t index,
                   ByteView plaintext) {
  // Drive, mode and index go into the associated data, so the frame opens only where the reader
  // expects those same three values.
  auto sealed = format::seal_blob(key, format::frame_aad(drive, mode, index), plaintext);
  if (!sealed) broken("frame not sealed");
  return raw_frame(static_cast<std::uint32_t>(sealed->size()), *sealed);
}

// The declared length is deliberately not compared with the body, so a test can announce more or
// fewer bytes than follow.
Bytes raw_frame(std::uint32_t declared_length, ByteView body) {
  Bytes out;
  put_big_endian<4>(out, declared_length);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Layout layout(ByteView archive) {
  Layout out;
  out.magic = {0, format::kMagicBytes};
  out.header_length = {format::kMagicBytes, 4};
  out.header = {15, static_cast<std::size_t>(big_endian_at(archive, format::kMagicBytes, 4))};
  std::size_t at = out.header.offset + out.header.size;
  while (at + 4 <= archive.size()) {
    const auto sealed = static_cast<std::size_t>(big_endian_at(archive, at, 4));
    // The part covers prefix and sealed bytes together: a prefix at 200 that says 100 gives offset
    // 200, size 104, and the next frame starts at 304.
    out.frames.push_back({at, 4 + sealed});
    at += 4 + sealed;
  }
  // Catches both leftover bytes too few for a prefix and a last frame whose declared length runs
  // past the end. The helpers that move frames therefore need an archive that is still well
  // framed.
  if (at != archive.size()) broken("archive does not end on a frame boundary");
  return out;
}

Bytes flip(Bytes archive, std::size_t offset) {
  // Changes a single bit, so flipping the same offset twice restores the archive; an offset past
  // the end throws.
  archive.at(offset) ^= 0x01;
  return archive;
}

Bytes truncate(Bytes archive, std::size_t size) {
  // The minimum keeps a size beyond the end from padding the archive with zeros.
  archive.resize(std::min(size, archive.size()));
  return archive;
}

Bytes swap_frames(ByteView archive, std::size_t i, std::size_t j) {
  const auto parts = layout(archive);
  // Puts the earlier frame first, so the arguments may come in either order.
  const auto [first, second] = std::minmax(i, j);
  const auto& a = parts.frames.at(first);
  const auto& b = parts.frames.at(second);
  Bytes out(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(a.offset));
  const auto middle_begin = a.offset + a.size;
  const auto append_part = [&](const Part& part) {
    const auto bytes = part_of(archive, part);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  // Frames may differ in size, so the archive is rebuilt rather than swapped in place. With a at
  // 100 of size 50, b at 200 of size 70 and 300 bytes in all, the pieces are 100 + 70 + 50 + 50 +
  // 30, again 300.
  append_part(b);
  append_part({middle_begin, b.offset - middle_begin});
  append_part(a);
  append_part({b.offset + b.size, archive.size() - (b.offset + b.size)});
  return out;
}

// The donor may be the archive itself, which repeats one of its frames. The prefix travels with
// the frame, so the result stays well framed even if its length changes.
Bytes splice_frame(ByteView archive, std::size_t i, ByteView donor, std::size_t j) {
  const auto parts = layout(archive);
  const auto& target = parts.frames.at(i);
  const auto replacement = part_of(donor, layout(donor).frames.at(j));
  Bytes out(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(target.offset));
  out.insert(out.end(), replacement.begin(), replacement.end());
  out.insert(out.end(), archive.begin() + static_cast<std::ptrdiff_t>(target.offset + target.size),
             archive.end());
  return out;
}

Bytes append(Bytes archive, ByteView extra) {
  archive.insert(archive.end(), extra.begin(), extra.end());
  return archive;
}

Result<ArchiveContents> read_archive(ByteView archive, ByteView key) {
  format::MemorySource source(archive);
  format::BufferedSource buffered(source);
  ArchiveContents out;
  out.header = TRY(format::read_header(buffered, format::kArchiveMagic));
  TRY(out.header.validate());
  format::FrameReader reader(buffered, key_copy(key), out.header.drive_id, out.header.mode);

  std::array<std::uint8_t, 8> length_bytes{};
  TRY(format::read_plaintext(reader, length_bytes, "backup:payload_len"));
  const auto length = big_endian_at(length_bytes, 0, 8);
  // Checked before the buffer is allocated, so a forged length cannot ask for more memory than the
  // cap.
  if (length == 0 || length > format::kMaxCompressedPayloadBytes) {
    return std::unexpected(format::integrity("backup:payload_len_cap"));
  }
  Bytes compressed(length);
  TRY(format::read_plaintext(reader, compressed, "backup:payload"));
  // The inflated size has its own limit, because a small compressed payload can expand to a far
  // larger one.
  const auto json = TRY(format::decompress(compressed, format::kMaxPayloadJsonBytes));
  out.payload = TRY(payload::from_json(
      std::string_view(reinterpret_cast<const char*>(json.data()), json.size())));
  TRY(out.payload.verify());

  const std::uint64_t records =
      out.header.mode == BackupMode::kMetadata ? 0 : out.header.chunk_count.value_or(0);
  for (std::uint64_t n = 0; n < records; ++n) {
    // Heads and bodies share one stream, so each body must be read in full before the next head.
    auto head = TRY(format::read_record(reader));
    Bytes body(head.body_length);
    TRY(format::read_plaintext(reader, body, "backup:record_body"));
    out.records.emplace_back(std::move(head), std::move(body));
  }
  // Runs only after the announced records are consumed, so whatever is left in the stream is
  // surplus.
  TRY(reader.check_trailing());
  return out;
}

Result<ArchiveContents> read_archive_with_passphrase(ByteView archive,
                                                     std::string_view passphrase) {
  // This source serves only to get the salt and parameters; read_archive starts again from the
  // first byte and reads the header itself.
  format::MemorySource source(archive);
  const auto header = TRY(format::read_header(source, format::kArchiveMagic));
  TRY(header.validate());
  const auto params = TRY(header.kdf.to_params());
  auto key = crypto::kdf::derive_key(passphrase, header.salt, params);
  if (!key) return std::unexpected(format::integrity("backup:kdf"));
  return read_archive(archive, key->span());
}

}  // namespace tamblorix::backup::testing
