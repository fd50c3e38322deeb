#pragma once

// The sealed part of an archive: after the header, frames to the end of the file, each
//
//   sealed length S (4, big-endian, 40..8 MiB) | 24-byte nonce | ciphertext with its 16-byte tag
//
// whose plaintexts, joined in order, carry the compressed payload's length (8) and bytes and
// then the object records: id length (4, 1..128) | id (UTF-8) | body length (8, ..64 MiB) |
// body. Frame i is sealed with associated data naming the drive, the mode, the format version
// and i, so a frame opens only at its own place in an archive of the same drive and mode. The
// writer fills every frame but the last with exactly 4 MiB; a reader accepts any length within
// the bounds and passes over empty frames. Nothing may follow the last record.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tamblorix/backup/format.hpp"
#include "tamblorix/backup/io.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/crypto/aad.hpp"

namespace tamblorix::backup::format {

inline constexpr std::size_t kFramePlaintextBytes = 4'194'304;
inline constexpr std::uint32_t kMinSealedFrameBytes = 40;
inline constexpr std::uint32_t kMaxSealedFrameBytes = 8'388'608;
inline constexpr std::uint32_t kMaxRecordIdBytes = 128;
inline constexpr std::uint64_t kMaxRecordBodyBytes = 67'108'864;

// The associated data of frame `index`: the archive-frame label, then drive, mode, v = "1" and
// frame = index in decimal.
[[nodiscard]] crypto::aad::Aad frame_aad(const DriveId& drive, BackupMode mode,
                                         std::uint64_t index);

// A fresh random 24-byte nonce followed by the XChaCha20-Poly1305 ciphertext and tag of
// `plaintext`; a failure is internal "backup:seal".
[[nodiscard]] Result<Bytes> seal_blob(ByteView key, const crypto::aad::Aad& aad,
                                      ByteView plaintext);

// Seals plaintext written in any pieces into frames on `out`. Holds one frame of plaintext;
// it and the key are wiped when the writer is released.
class FrameWriter {
 public:
  // `out` must outlive the writer.
  FrameWriter(ByteSink& out, base::SecretBytes key, const DriveId& drive, BackupMode mode);
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Appends plaintext, sealing each frame as it fills. Seal failures are internal
  // "backup:seal", write failures map as write_error.
  [[nodiscard]] Result<void> write(ByteView bytes);
  // Seals what remains as the last frame, flushes `out` and wipes the buffer; returns the bytes
  // of every frame written, length prefixes included. Nothing may be written afterwards.
  [[nodiscard]] Result<std::uint64_t> finish();

 private:
  [[nodiscard]] Result<void> seal_frame();

  ByteSink& out_;
  base::SecretBytes key_;
  DriveId drive_;
  BackupMode mode_;
  base::SecretBytes buffer_;
  std::size_t used_ = 0;
  std::uint64_t index_ = 0;
  std::uint64_t written_ = 0;
};

// Why a plaintext read through the frame reader failed: the frames ended first, a frame could
// not be read or opened (its error), or the reader had already failed before.
struct FrameReadFailure {
  enum class Kind : std::uint8_t { kEnded, kFrame, kStream };
  Kind kind = Kind::kEnded;
  std::optional<DriveError> frame_error{};
};

// Reads and opens frames from `in`, positioned just after the header, and hands out their
// plaintext. Holds one opened frame at a time; the key is wiped when the reader is released.
class FrameReader {
 public:
  // `in` must outlive the reader.
  FrameReader(ByteSource& in, base::SecretBytes key, const DriveId& drive, BackupMode mode);
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Exactly out.size() bytes of plaintext, opening frames as needed. After a frame failure the
  // reader stays failed: that failure is reported once, every later read is kStream.
  [[nodiscard]] std::expected<void, FrameReadFailure> read(std::span<std::uint8_t> out);

  // After the last expected record: unread plaintext is "backup:trailing_plaintext"; otherwise
  // one more frame is read unless the frames have ended: one that opens (even empty) is
  // "backup:trailing_frames", a failure is returned as it is. Call only after reads that
  // succeeded.
  [[nodiscard]] Result<void> check_trailing();

  [[nodiscard]] std::uint64_t frames_read() const { return index_; }

 private:
  friend Result<std::optional<Bytes>> read_frame(FrameReader& reader);

  ByteSource& in_;
  base::SecretBytes key_;
  DriveId drive_;
  BackupMode mode_;
  Bytes frame_;
  std::size_t offset_ = 0;
  std::uint64_t index_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// Reads and opens the next frame: its plaintext, or nothing when the file ends before a length
// prefix. Failures: "backup:frame_len:truncated" / ":read", "backup:frame_len_cap",
// "backup:frame_len_short", "backup:frame:truncated" / ":read", "backup:frame_auth". A length
// above the cap is refused before anything is allocated for it.
[[nodiscard]] Result<std::optional<Bytes>> read_frame(FrameReader& reader);

// Exactly n plaintext bytes for the fields read through the frame reader (payload length,
// payload, record body): the end of the frames gives "<context>:truncated", a frame failure
// that failure, a reader that had already failed "<context>:stream".
[[nodiscard]] Result<void> read_plaintext(FrameReader& reader, std::span<std::uint8_t> out,
                                          std::string_view context);

// The head of one object record; its body follows and is read by the caller.
struct RecordHead {
  std::string id;
  std::uint64_t body_length = 0;

  friend bool operator==(const RecordHead&, const RecordHead&) = default;
};

// Reads the id length ("backup:record_id_len", 1..128, else "backup:record_id_cap"), the id
// ("backup:record_id", UTF-8 else "backup:record_id_utf8") and the body length
// ("backup:record_len", at most 64 MiB else "backup:record_len_cap"). A frame failure during
// these reads is reported as "<context>:read".
[[nodiscard]] Result<RecordHead> read_record(FrameReader& reader);

}  // namespace tamblorix::backup::format
