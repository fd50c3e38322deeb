/*
 * Checks the sealed part of an archive: plaintext cut into frames, each with a four-byte length, a
 * nonce, ciphertext and a tag, and bound to drive, mode and index by its associated data.
 * FrameWriter and FrameReader are first tested alone. Then whole archives are built with frame
 * borders on chosen fields, damaged in one place and read back, and the exact code is compared.
 * The payload comes first in the plaintext, followed by the records, each a head and a body, so
 * the code depends on the field being read when a frame fails.
 */
#include "tamblorix/backup/frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tamblorix/backup/deflate.hpp"
#include "tamblorix/backup/tables.hpp"
#include "tamblorix/backup/testing/archive_kit.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/kdf.hpp"
#include "test_support.hpp"

namespace tamblorix::backup::format {
namespace {

using namespace backup::testing;

const DriveId kDrive = *DriveId::parse("3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e");
const DriveId kOtherDrive = *DriveId::parse("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");

// The sequence repeats every 251 bytes, which does not divide the frame size, so bytes taken from
// the wrong frame do not match by accident. Different seeds give different sequences.
Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
  return out;
}

Bytes header_bytes(const PublicHeader& header) {
  MemorySink sink;
  EXPECT_TRUE(write_header(sink, kArchiveMagic, header));
  return std::move(sink).take();
}

// A header followed by one frame per piece, so that frame boundaries fall on chosen fields.
Bytes fielded_archive(const PublicHeader& header, ByteView key, const std::vector<Bytes>& pieces) {
  Bytes out = header_bytes(header);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    out = append(std::move(out), sealed_frame(key, header.drive_id, header.mode, i, pieces[i]));
  }
  return out;
}

// Big-endian in exactly size bytes, at most 8: be(2, 4) is 00 00 00 02. Asking for fewer bytes
// than the field has, as in be(2, 3), makes a field that is cut short.
Bytes be(std::uint64_t value, std::size_t size) {
  Bytes out;
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// The parts are views, so temporaries passed in live just until the end of the calling expression;
// the result is a copy of its own.
Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The smallest payload that verifies: the drive's row and eleven empty tables.
Bytes compressed_payload(const DriveId& drive, BackupMode mode, std::uint64_t objects) {
  std::vector<payload::TableRows> tables;
  for (const auto& spec : tables::kTables) tables.push_back({std::string(spec.name), {}});
  // The other columns stay null; the row's first column must carry the same drive id as the
  // payload.
  payload::Row drive_row(tables::kTables[0].columns.size(), payload::Null{});
  drive_row[0] = drive.to_string();
  tables[0].rows.push_back(std::move(drive_row));
  const auto p = payload::Payload::create(mode, drive, 1767225600, objects, std::move(tables));
  const auto json = payload::to_json(*p);
  return *compress(base::as_bytes(*json));
}

// The layout is a 4-byte id length, the id, and an 8-byte body length, which makes 44 bytes for a
// 32-character id.
Bytes record_head(std::string_view id, std::uint64_t body_length) {
  return concat({be(id.size(), 4), base::as_bytes(id), be(body_length, 8)});
}

// Four frames: payload length and payload | record A's head | A's body | B's head and body.
std::vector<Bytes> archive_pieces() {
  // The object count of 2 matches the two records below and the chunk count of 2 in the headers
  // these pieces are used with.
  const auto payload = compressed_payload(kDrive, BackupMode::kComplete, 2);
  return {concat({be(payload.size(), 8), payload}),
          record_head("0123456789abcdef0123456789abcdef", 100), pattern(100, 1),
          concat({record_head("fedcba9876543210fedcba9876543210", 50), pattern(50, 2)})};
}

// Reads the whole archive, so ok also means that nothing was left over after the last record.
std::string outcome(ByteView archive, ByteView key) {
  const auto read = read_archive(archive, key);
  return read ? "ok" : read.error().detail();
}

std::size_t offset_in_header(ByteView archive, std::string_view text) {
  // The search covers the magic and length too, so the result is an offset into the archive and
  // can go straight to flip.
  const auto header = text_of(archive.first(15 + layout(archive).header.size));
  const auto at = header.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return at;
}

TEST(FrameAad, NamesLabelDriveModeVersionAndIndex) {
  // The exact text is pinned because a changed label, order or separator would keep existing
  // frames from opening.
  EXPECT_EQ(frame_aad(kDrive, BackupMode::kFolder, 12).text(),
            "tamblorix/aad/v1.0|txdrive/backup|drive=3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e"
            "|mode=folder|v=1|frame=12");
}

TEST(SealBlob, DrawsAFreshNonceForEverySealAndOpensUnderItsAssociatedData) {
  const auto key = fixed_key();
  const auto aad = frame_aad(kDrive, BackupMode::kMetadata, 0);
  const auto a = seal_blob(key.span(), aad, base::as_bytes("same"));
  const auto b = seal_blob(key.span(), aad, base::as_bytes("same"));
  ASSERT_TRUE(a && b);
  // 24 bytes of nonce, 4 of plaintext and 16 of tag.
  EXPECT_EQ(a->size(), 24u + 4 + 16);
  // Compares just the nonces, the first 24 bytes. Key, data and text are the same for both seals,
  // so a repeated nonce would give equal blobs.
  EXPECT_FALSE(std::equal(a->begin(), a->begin() + 24, b->begin()));
  EXPECT_EQ(text_of(*crypto::aead::open_bytes(key.span(), aad, *a)), "same");
  // The same blob under index 1 must not open, which is what ties a frame to its place.
  EXPECT_FALSE(
      crypto::aead::open_bytes(key.span(), frame_aad(kDrive, BackupMode::kMetadata, 1), *a));
  // The key must be 32 bytes; one byte less is an error, not a shortened key.
  EXPECT_EQ(seal_blob(key.span().first(31), aad, {}).error(), DriveError::internal("backup:seal"));
}

TEST(FrameWriter, FillsEveryFrameButTheLastWithExactlyFourMebibytes) {
  const auto key = fixed_key();
  const auto header = header_for(kDrive, BackupMode::kComplete, 0);
  const std::size_t header_size = header_bytes(header).size();
  // One byte, exactly one frame, one byte over, and two full frames with a rest of 5. The exact
  // fit must give one frame, with no empty frame after it.
  for (const std::size_t size : {std::size_t{1}, kFramePlaintextBytes, kFramePlaintextBytes + 1,
                                 2 * kFramePlaintextBytes + 5}) {
    const auto plaintext = pattern(size);
    MemorySink sink;
    ASSERT_TRUE(write_header(sink, kArchiveMagic, header));
    FrameWriter writer(sink, key_copy(key.span()), kDrive, BackupMode::kComplete);
    // Uneven pieces: the frames do not depend on how the plaintext arrives.
    constexpr std::size_t kPiece = 1'000'003;
    for (std::size_t at = 0; at < size; at += kPiece) {
      ASSERT_TRUE(writer.write(ByteView(plaintext).subspan(at, std::min(kPiece, size - at))));
    }
    // The last frame is sealed here, as the writer cannot know earlier that no more plaintext will
    // come.
    const auto frame_bytes = writer.finish();
    ASSERT_TRUE(frame_bytes);
    const auto& archive = sink.bytes();

    const auto parts = layout(archive);
    // Rounds up: one byte more than 4 MiB needs two frames.
    const std::size_t frames = (size + kFramePlaintextBytes - 1) / kFramePlaintextBytes;
    ASSERT_EQ(parts.frames.size(), frames) << size;
    std::size_t sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      // The last frame holds the rest, 5 bytes in the largest case and a full frame in the exact
      // fit.
      const std::size_t plain =
          i + 1 < frames ? kFramePlaintextBytes : size - (frames - 1) * kFramePlaintextBytes;
      // 4 bytes of length, then 40 of nonce and tag around the plaintext.
      EXPECT_EQ(parts.frames[i].size, 4 + 40 + plain) << size << " frame " << i;
      sum += parts.frames[i].size;
    }
    EXPECT_EQ(*frame_bytes, sum);
    EXPECT_EQ(archive.size(), header_size + sum);  // 15 + N + the sum of 4 + S

    MemorySource source(archive);
    // Moves the source past the header, so the frame reader starts at the first length.
    ASSERT_TRUE(read_header(source, kArchiveMagic));
    FrameReader reader(source, key_copy(key.span()), kDrive, BackupMode::kComplete);
    Bytes back(size);
    ASSERT_TRUE(reader.read(back));
    EXPECT_EQ(back, plaintext);
    EXPECT_TRUE(reader.check_trailing());
  }
}

TEST(FrameReader, TakesAnyLengthWithinTheBoundsAndPassesOverEmptyFrames) {
  const auto key = fixed_key();
  const auto header = header_for(kDrive, BackupMode::kMetadata);
  // 40 bytes go to nonce and tag, so this is the longest plaintext whose sealed form just meets
  // the bound.
  const auto largest = pattern(kMaxSealedFrameBytes - 40, 3);
  const auto archive = fielded_archive(header, key.span(), {{}, pattern(3), {}, largest});
  EXPECT_EQ(layout(archive).frames[0].size, 4u + 40);
  EXPECT_EQ(layout(archive).frames[3].size, 4u + kMaxSealedFrameBytes);

  MemorySource source(archive);
  ASSERT_TRUE(read_header(source, kArchiveMagic));
  FrameReader reader(source, key_copy(key.span()), kDrive, BackupMode::kMetadata);
  Bytes got(3 + largest.size());
  // A single read crosses all four frames, and the empty ones must not be taken for the end of the
  // stream.
  ASSERT_TRUE(reader.read(got));
  EXPECT_EQ(got, concat({pattern(3), largest}));
  // Empty frames count too, since each of them uses up an index.
  EXPECT_EQ(reader.frames_read(), 4u);
  EXPECT_TRUE(reader.check_trailing());
}

TEST(FrameReader, RefusesLengthsOutsideTheBoundsBeforeReadingTheFrame) {
  const auto key = fixed_key();
  const auto header = header_for(kDrive, BackupMode::kMetadata);
  const auto valid = fielded_archive(header, key.span(), {pattern(8)});
  // A sealed frame cannot be shorter than its 40 bytes of nonce and tag, so 39 is refused by
  // length. At 40, a body one byte short is a truncation, and a complete body of zeros gets as far
  // as authentication and fails there.
  const struct {
    Bytes archive;
    std::string_view code;
  } cases[] = {
      {append(header_bytes(header), raw_frame(39, Bytes(39, 0))), "backup:frame_len_short"},
      {append(header_bytes(header), raw_frame(0, {})), "backup:frame_len_short"},
      // No body follows: the length alone is refused, nothing is read or allocated for it.
      {append(header_bytes(header), raw_frame(kMaxSealedFrameBytes + 1, {})),
       "backup:frame_len_cap"},
      {append(header_bytes(header), raw_frame(0xffffffff, {})), "backup:frame_len_cap"},
      {append(header_bytes(header), Bytes{0, 0, 1}), "backup:frame_len:truncated"},
      {append(header_bytes(header), raw_frame(40, Bytes(39, 0))), "backup:frame:truncated"},
      {append(header_bytes(header), raw_frame(40, Bytes(40, 0))), "backup:frame_auth"},
      {valid, "ok"},
  };
  for (const auto& c : cases) {
    MemorySource source(c.archive);
    // The header must be read first; the reader takes the source from where it stands.
    ASSERT_TRUE(read_header(source, kArchiveMagic));
    FrameReader reader(source, key_copy(key.span()), kDrive, BackupMode::kMetadata);
    const auto frame = read_frame(reader);
    EXPECT_EQ(frame ? std::string("ok") : frame.error().detail(), c.code);
  }
}

// Each part of an archive damaged in each way gives one exact code.
TEST(Archive, EveryDamageHasItsCode) {
  const auto key = fixed_key();
  const auto other_key = key_copy(pattern(32, 9));
  const auto header = header_for(kDrive, BackupMode::kComplete, 2);
  const auto pieces = archive_pieces();
  const auto archive = fielded_archive(header, key.span(), pieces);
  const auto parts = layout(archive);
  ASSERT_EQ(parts.frames.size(), 4u);
  // Structured bindings are not involved here: the lambda just shortens access to a frame's offset
  // and size, where the offset points at the length field.
  const auto frame = [&](std::size_t i) { return parts.frames[i]; };
  // The last character of the 36-character id. The changed header still reads as one, but the id
  // is part of each frame's associated data, so the first frame no longer opens.
  const auto id_end = offset_in_header(archive, kDrive.to_string()) + 36 - 1;
  // Changing a letter of the mode leaves no known mode, so this fails in the header, before any
  // frame is opened.
  const auto mode_at = offset_in_header(archive, "complete");

  // Same key and plaintext as the archive, with another drive in the associated data, so a refusal
  // after splicing comes from that alone.
  const auto other_drive =
      fielded_archive(header_for(kOtherDrive, BackupMode::kComplete, 2), key.span(), pieces);
  const auto other_mode =
      fielded_archive(header_for(kDrive, BackupMode::kFolder, 2), key.span(), pieces);
  // Seals piece 2 at index 1. Moved to place 2 of the archive, it has the right plaintext and key,
  // and only its index is wrong.
  const auto other_content =
      fielded_archive(header, key.span(), {pieces[0], pieces[2], pieces[1], pieces[3]});
  // The extra byte sits inside the validly sealed last frame, so authentication passes and the
  // check for left-over plaintext has to find it.
  const auto extra_plaintext = fielded_archive(
      header, key.span(), {pieces[0], pieces[1], pieces[2], concat({pieces[3], Bytes{0}})});

  // The same damage gives different codes by place: in frames 0 and 2 it shows as frame_auth, in
  // frame 1, where a record's id length is read, as that field's read failure. Cuts at a frame
  // border name the field that was due next. Bytes after the last record are still opened as frame
  // 4, so a valid frame there is trailing_frames and a badly sealed one is frame_auth.
  const struct {
    const char* what;
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {"intact", archive, "ok"},
      {"magic flipped", flip(archive, 0), "backup:magic"},
      {"magic cut", truncate(archive, 5), "backup:magic:truncated"},
      {"header length flipped", flip(archive, 11), "backup:header_len_cap"},
      {"header length cut", truncate(archive, 13), "backup:header_len:truncated"},
      {"header drive id altered", flip(archive, id_end), "backup:frame_auth"},
      {"header mode altered", flip(archive, mode_at), "backup:header_shape"},
      {"header brace altered", flip(archive, 15), "backup:header_json"},
      {"header cut", truncate(archive, 15 + parts.header.size - 1), "backup:header:truncated"},
      {"frame length flipped high", flip(archive, frame(0).offset), "backup:frame_len_cap"},
      {"frame length flipped low", flip(archive, frame(0).offset + 3), "backup:frame_auth"},
      {"frame length cut", truncate(archive, frame(0).offset + 2), "backup:frame_len:truncated"},
      {"nonce flipped", flip(archive, frame(0).offset + 4), "backup:frame_auth"},
      {"ciphertext flipped", flip(archive, frame(0).offset + 4 + 24), "backup:frame_auth"},
      {"tag flipped", flip(archive, frame(0).offset + frame(0).size - 1), "backup:frame_auth"},
      {"sealed bytes cut", truncate(archive, frame(0).offset + 14), "backup:frame:truncated"},
      // A frame failure inside a record's head is a read failure of that field.
      {"record head frame flipped", flip(archive, frame(1).offset + 30),
       "backup:record_id_len:read"},
      {"record body frame flipped", flip(archive, frame(2).offset + 30), "backup:frame_auth"},
      {"frames 0 and 1 exchanged", swap_frames(archive, 0, 1), "backup:frame_auth"},
      {"frames 1 and 2 exchanged", swap_frames(archive, 1, 2), "backup:record_id_len:read"},
      {"frame of another drive", splice_frame(archive, 0, other_drive, 0), "backup:frame_auth"},
      {"frame of another mode", splice_frame(archive, 0, other_mode, 0), "backup:frame_auth"},
      {"frame from another place", splice_frame(archive, 2, other_content, 1), "backup:frame_auth"},
      {"cut after the header", truncate(archive, frame(0).offset), "backup:payload_len:truncated"},
      {"cut after the payload", truncate(archive, frame(1).offset),
       "backup:record_id_len:truncated"},
      {"cut after a record head", truncate(archive, frame(2).offset),
       "backup:record_body:truncated"},
      {"cut after a record", truncate(archive, frame(3).offset), "backup:record_id_len:truncated"},
      {"a valid frame appended",
       append(archive, sealed_frame(key.span(), kDrive, BackupMode::kComplete, 4, pattern(5))),
       "backup:trailing_frames"},
      {"an empty frame appended",
       append(archive, sealed_frame(key.span(), kDrive, BackupMode::kComplete, 4, {})),
       "backup:trailing_frames"},
      {"a frame of another index appended",
       append(archive, sealed_frame(key.span(), kDrive, BackupMode::kComplete, 9, pattern(5))),
       "backup:frame_auth"},
      {"a frame of another key appended",
       append(archive, sealed_frame(other_key.span(), kDrive, BackupMode::kComplete, 4, {})),
       "backup:frame_auth"},
      {"garbage appended", append(archive, raw_frame(60, pattern(60, 5))), "backup:frame_auth"},
      {"two bytes appended", append(archive, Bytes{0, 0}), "backup:frame_len:truncated"},
      {"a short length appended", append(archive, raw_frame(39, pattern(39))),
       "backup:frame_len_short"},
      {"plaintext after the last record", extra_plaintext, "backup:trailing_plaintext"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.bytes, key.span()), c.code) << c.what;
  }
  // The header is readable without the key, so a wrong key first shows at frame 0.
  EXPECT_EQ(outcome(archive, other_key.span()), "backup:frame_auth") << "another key";
}

// Two archives of one drive and one passphrase never share a key: their salts differ.
TEST(Archive, AFrameOfAnotherArchiveOfTheSamePassphraseDoesNotOpen) {
  constexpr std::string_view kPassphrase = "correct horse battery staple";
  const auto pieces = archive_pieces();
  auto build = [&](std::uint8_t salt_byte) {
    auto header = header_for(kDrive, BackupMode::kComplete, 2);
    // The salt is the one input that differs between the two builds; drive, mode, passphrase and
    // plaintext are equal.
    header.salt.assign(32, salt_byte);
    // The key comes from the salt and costs in the header, the same values that a reader with the
    // passphrase finds there.
    auto key = crypto::kdf::derive_key(kPassphrase, header.salt, *header.kdf.to_params());
    return fielded_archive(header, key->span(), pieces);
  };
  const auto archive = build(1);
  const auto donor = build(2);
  // Shows first that the unspliced archive opens, so the failures below are due to the spliced
  // frame.
  ASSERT_TRUE(read_archive_with_passphrase(archive, kPassphrase));
  for (std::size_t i = 0; i < 4; ++i) {
    const auto spliced = splice_frame(archive, i, donor, i);
    const auto read = read_archive_with_passphrase(spliced, kPassphrase);
    ASSERT_FALSE(read) << i;
    // Frames 1 and 3 begin with a record head, so their failure is reported for the id length;
    // frame 0 holds the payload and frame 2 a body.
    EXPECT_EQ(read.error().detail(),
              i == 1 || i == 3 ? "backup:record_id_len:read" : "backup:frame_auth")
        << i;
  }
  // A wrong passphrase cannot be told from a damaged first frame; both give this code.
  const auto wrong = read_archive_with_passphrase(archive, "incorrect horse battery");
  EXPECT_EQ(wrong.error().detail(), "backup:frame_auth");
}

TEST(FrameReader, AReaderThatFailedOnceReportsTheStreamAfterwards) {
  const auto key = fixed_key();
  const auto intact =
      fielded_archive(header_for(kDrive, BackupMode::kMetadata), key.span(), {pattern(10)});
  // Offset 10 lies behind the 4-byte length and inside the 24-byte nonce, so the length stays
  // right and authentication fails.
  const auto archive = flip(intact, layout(intact).frames[0].offset + 10);
  MemorySource source(archive);
  ASSERT_TRUE(read_header(source, kArchiveMagic));
  FrameReader reader(source, key_copy(key.span()), kDrive, BackupMode::kMetadata);
  Bytes out(8);
  // The first failure keeps its own code, and the context passed in does not appear.
  EXPECT_EQ(read_plaintext(reader, out, "backup:payload_len").error().detail(),
            "backup:frame_auth");
  // The later call reports its own context with stream, so a failed reader cannot be used to go on
  // with the next field.
  EXPECT_EQ(read_plaintext(reader, out, "backup:payload").error().detail(),
            "backup:payload:stream");
}

// Puts the pieces in an archive of their own without a payload, so the record head is the first
// thing in the plaintext.
std::string record_outcome(const std::vector<Bytes>& pieces) {
  const auto key = fixed_key();
  const auto archive =
      fielded_archive(header_for(kDrive, BackupMode::kFolder, 1), key.span(), pieces);
  MemorySource source(archive);
  EXPECT_TRUE(read_header(source, kArchiveMagic));
  FrameReader reader(source, key_copy(key.span()), kDrive, BackupMode::kFolder);
  const auto head = read_record(reader);
  if (!head) return head.error().detail();
  // Joins both fields into one string, so a success can be compared in the same table as the error
  // codes.
  return head->id + " " + std::to_string(head->body_length);
}

TEST(ReadRecord, ChecksEachFieldOfTheHead) {
  const std::string longest(128, 'a');
  // The id may have 1 to 128 bytes and must be UTF-8, and the body length may be up to 67108864,
  // which is 64 MiB. In the bad id 0xc3 is followed by 0x28, which is no continuation byte;
  // followed by 0xa9 it is one valid character. The last four rows end before the id length,
  // inside it, before the id and inside the body length, and each names the field that was cut.
  const struct {
    std::vector<Bytes> pieces;
    std::string code;
  } cases[] = {
      {{record_head("ab", 7)}, "ab 7"},
      {{record_head(longest, 0)}, longest + " 0"},
      {{record_head("id", kMaxRecordBodyBytes)}, "id 67108864"},
      // Split over frames, with an empty frame between.
      {{be(2, 4), {}, Bytes{'i'}, concat({Bytes{'d'}, be(3, 8)})}, "id 3"},
      {{record_head("", 1)}, "backup:record_id_cap"},
      {{record_head(std::string(129, 'a'), 1)}, "backup:record_id_cap"},
      {{record_head("\xc3\x28", 1)}, "backup:record_id_utf8"},
      {{record_head("\xc3\xa9", 1)}, "\xc3\xa9 1"},
      {{record_head("id", kMaxRecordBodyBytes + 1)}, "backup:record_len_cap"},
      {{}, "backup:record_id_len:truncated"},
      {{be(2, 3)}, "backup:record_id_len:truncated"},
      {{be(2, 4)}, "backup:record_id:truncated"},
      {{concat({be(2, 4), base::as_bytes("id"), be(0, 7)})}, "backup:record_len:truncated"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_outcome(c.pieces), c.code);
}

}  // namespace
}  // namespace tamblorix::backup::format
