// Object records in an archive's plaintext, after the payload: the input is sealed under a fixed
// key into frames of up to 1,000 bytes, so that fields cross frame boundaries, and read back
// record by record, each body in pieces as a restore reads it, until the plaintext ends or a
// record is refused. Nothing read may exceed what was given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tamblorix/backup/frames.hpp"

namespace {

using namespace tamblorix;
using namespace tamblorix::backup::format;

const DriveId kDrive = *DriveId::parse("0c5a3e1f-7b2d-4e9a-8f6c-1d2e3f4a5b6c");

base::SecretBytes key() { return base::SecretBytes(32); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kFrame = 1000;
  const auto sealing_key = key();
  Bytes frames;
  for (std::size_t at = 0, index = 0; at < size; at += kFrame, ++index) {
    const auto sealed =
        seal_blob(sealing_key.span(), frame_aad(kDrive, BackupMode::kComplete, index),
                  {data + at, std::min(kFrame, size - at)});
    if (!sealed) std::abort();
    for (int shift = 24; shift >= 0; shift -= 8) {
      frames.push_back(static_cast<std::uint8_t>(sealed->size() >> shift));
    }
    frames.insert(frames.end(), sealed->begin(), sealed->end());
  }

  MemorySource source(frames);
  FrameReader reader(source, key(), kDrive, BackupMode::kComplete);
  std::size_t consumed = 0;
  Bytes piece(65536);
  for (;;) {
    const auto head = read_record(reader);
    if (!head) break;
    if (head->id.empty() || head->id.size() > kMaxRecordIdBytes) std::abort();
    if (head->body_length > kMaxRecordBodyBytes) std::abort();
    consumed += 12 + head->id.size();
    for (std::uint64_t left = head->body_length; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      if (!read_plaintext(reader, std::span(piece).first(n), "backup:record_body")) return 0;
      left -= n;
      consumed += n;
    }
    if (consumed > size) std::abort();
  }
  return 0;
}
