/*
 * Carries a plaintext stream as sealed frames, each a four-byte big-endian length followed by the
 * sealed bytes. FrameWriter collects bytes in a fixed buffer and seals it when full; FrameReader
 * opens one frame at a time and serves reads across frame borders. Both count frames in step and
 * bind drive, mode and index into the associated data, so a reordered frame fails to open. Frames
 * missing from the tail show only as an early end, so a reader must know how much to expect and
 * finish with check_trailing.
 */
#include "tamblorix/backup/frames.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "tamblorix/backup/file_error.hpp"
#include "tamblorix/backup/labels.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "wire.hpp"

namespace tamblorix::backup::format {

// Sealing and opening must build the same fields in the same order; a change here makes existing
// archives fail to open.
crypto::aad::Aad frame_aad(const DriveId& drive, BackupMode mode, std::uint64_t index) {
  return crypto::aad::Aad(labels::kArchiveFramePurpose)
      .field("drive", drive.to_string())
      .field("mode", as_str(mode))
      .field("v", "1")
      .field("frame", std::to_string(index));
}

Result<Bytes> seal_blob(ByteView key, const crypto::aad::Aad& aad, ByteView plaintext) {
  auto sealed =
      TRY(map_error(crypto::aead::seal(key, aad, plaintext), DriveError::internal("backup:seal")));
  return std::move(sealed).into_bytes();
}

FrameWriter::FrameWriter(ByteSink& out, base::SecretBytes key, const DriveId& drive,
                         BackupMode mode)
    : out_(out), key_(std::move(key)), drive_(drive), mode_(mode), buffer_(kFramePlaintextBytes) {}

// Frames are cut by size, not by call: with 10 bytes of room left, a write of 25 fills and seals
// one frame and starts the next with 15.
Result<void> FrameWriter::write(ByteView bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kFramePlaintextBytes - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes = bytes.subspan(n);
    // Sealing at once when full leaves room for the next round, so n is never 0 and the loop
    // always advances.
    if (used_ == kFramePlaintextBytes) TRY(seal_frame());
  }
  return {};
}

// Has to follow the last write, because a partly filled frame is sealed only here. A stream
// without any bytes yields no frame at all. No write may come afterwards, since the buffer is
// emptied.
Result<std::uint64_t> FrameWriter::finish() {
  if (used_ > 0) TRY(seal_frame());
  TRY(map_error(out_.flush(), write_error));
  buffer_.clear();
  return written_;
}

Result<void> FrameWriter::seal_frame() {
  const auto sealed =
      TRY(seal_blob(key_.span(), frame_aad(drive_, mode_, index_), buffer_.span().first(used_)));
  const auto length = wire::big_endian<4>(sealed.size());
  for (const ByteView part : {ByteView(length), ByteView(sealed)}) {
    TRY(map_error(write_all(out_, part), write_error));
  }
  // The total includes the length prefixes, but not a header written to the sink beforehand.
  written_ += length.size() + sealed.size();
  ++index_;
  used_ = 0;
  return {};
}

FrameReader::FrameReader(ByteSource& in, base::SecretBytes key, const DriveId& drive,
                         BackupMode mode)
    : in_(in), key_(std::move(key)), drive_(drive), mode_(mode) {}

// Success means all of out was filled. After a failure out may hold the bytes copied before it,
// which must not be used as a complete field.
std::expected<void, FrameReadFailure> FrameReader::read(std::span<std::uint8_t> out) {
  using Kind = FrameReadFailure::Kind;
  // Once a frame has failed, later reads report kStream, so the frame's own error is handed out
  // just once.
  if (failed_) return std::unexpected(FrameReadFailure{Kind::kStream});
  while (!out.empty()) {
    if (offset_ == frame_.size()) {
      auto next = read_frame(*this);
      if (!next) {
        failed_ = true;
        return std::unexpected(FrameReadFailure{Kind::kFrame, std::move(next).error()});
      }
      // Reported even when part of out is already filled; the caller sees that as truncation.
      if (!*next) return std::unexpected(FrameReadFailure{Kind::kEnded});
      frame_ = std::move(**next);
      offset_ = 0;
      continue;  // an empty frame is passed over
    }
    const std::size_t n = std::min(out.size(), frame_.size() - offset_);
    std::memcpy(out.data(), frame_.data() + offset_, n);
    offset_ += n;
    out = out.subspan(n);
  }
  return {};
}

// Meant for after the last expected read. Unread plaintext in the current frame is an error, and
// so is one more frame, even an empty one.
Result<void> FrameReader::check_trailing() {
  if (offset_ < frame_.size()) return std::unexpected(integrity("backup:trailing_plaintext"));
  if (ended_) return {};
  const auto next = TRY(read_frame(*this));
  if (next) return std::unexpected(integrity("backup:trailing_frames"));
  return {};
}

// Gives the opened bytes, an empty optional at the end of the input, or an error.
Result<std::optional<Bytes>> read_frame(FrameReader& reader) {
  std::array<std::uint8_t, 4> length_bytes{};
  auto got = read_up_to(reader.in_, length_bytes);
  if (!got) return std::unexpected(integrity("backup:frame_len:read"));
  // The input may end only on a frame border: 0 bytes here is the regular end, while 1 to 3 bytes
  // are a cut length.
  if (*got == 0) {
    reader.ended_ = true;
    return std::optional<Bytes>{};
  }
  if (*got < length_bytes.size()) return std::unexpected(integrity("backup:frame_len:truncated"));
  const auto length = wire::read_big_endian(length_bytes);
  // Both bounds are checked before the buffer is allocated from the stored length.
  if (length > kMaxSealedFrameBytes) return std::unexpected(integrity("backup:frame_len_cap"));
  if (length < kMinSealedFrameBytes) return std::unexpected(integrity("backup:frame_len_short"));

  Bytes sealed(length);
  TRY(wire::read_field(reader.in_, sealed, "backup:frame"));
  auto opened = TRY(map_error(
      crypto::aead::open_bytes(reader.key_.span(),
                               frame_aad(reader.drive_, reader.mode_, reader.index_), sealed),
      integrity("backup:frame_auth")));
  // Moves on only after the frame has opened, matching the count in seal_frame.
  ++reader.index_;
  return std::optional<Bytes>(std::move(opened));
}

// Passes a frame's own error on unchanged, unlike read_record_field; frame_error is filled only
// for kFrame.
Result<void> read_plaintext(FrameReader& reader, std::span<std::uint8_t> out,
                            std::string_view context) {
  auto done = reader.read(out);
  if (done) return {};
  switch (done.error().kind) {
    case FrameReadFailure::Kind::kFrame:
      return std::unexpected(std::move(*done.error().frame_error));
    case FrameReadFailure::Kind::kEnded:
      return std::unexpected(integrity(std::string(context) + ":truncated"));
    case FrameReadFailure::Kind::kStream:
      break;
  }
  return std::unexpected(integrity(std::string(context) + ":stream"));
}

namespace {

// The record head's fields report any frame failure as a read failure of their own context.
Result<void> read_record_field(FrameReader& reader, std::span<std::uint8_t> out,
                               std::string_view context) {
  auto done = reader.read(out);
  if (done) return {};
  const bool ended = done.error().kind == FrameReadFailure::Kind::kEnded;
  return std::unexpected(integrity(std::string(context) + (ended ? ":truncated" : ":read")));
}

}  // namespace

// Reads a four-byte id length, the id and an eight-byte body length, so a 5-byte id makes a head
// of 17 bytes. The body stays in the reader, and the caller must consume exactly body_length bytes
// before the next call.
Result<RecordHead> read_record(FrameReader& reader) {
  std::array<std::uint8_t, 4> id_length_bytes{};
  TRY(read_record_field(reader, id_length_bytes, "backup:record_id_len"));
  const auto id_length = wire::read_big_endian(id_length_bytes);
  // Tested before the resize, so the stored length cannot force a large allocation.
  if (id_length == 0 || id_length > kMaxRecordIdBytes) {
    return std::unexpected(integrity("backup:record_id_cap"));
  }
  RecordHead head;
  head.id.resize(id_length);
  TRY(read_record_field(reader, {reinterpret_cast<std::uint8_t*>(head.id.data()), head.id.size()},
                        "backup:record_id"));
  if (!contracts::utf8::valid(head.id)) return std::unexpected(integrity("backup:record_id_utf8"));
  std::array<std::uint8_t, 8> body_length_bytes{};
  TRY(read_record_field(reader, body_length_bytes, "backup:record_len"));
  head.body_length = wire::read_big_endian(body_length_bytes);
  if (head.body_length > kMaxRecordBodyBytes) {
    return std::unexpected(integrity("backup:record_len_cap"));
  }
  return head;
}

}  // namespace tamblorix::backup::format
