// The frames of an archive after its header, read under a fixed key: the key of the golden
// archives (tamblorix-backup/tests/data/golden), whose frames seed the corpus, for their drive in
// either mode. Lengths, truncation and authentication are checked on every frame; a stream that
// reads to its end is sealed again by the writer and must read back to the same plaintext.
#include <cstdint>
#include <cstdlib>

#include "tamblorix/backup/frames.hpp"

namespace {

using namespace tamblorix;
using namespace tamblorix::backup::format;

// Argon2id of the golden passphrase with the golden salt at the floor parameters.
constexpr std::uint8_t kGoldenKey[32] = {
    0x1c, 0x6b, 0x2f, 0x1e, 0x85, 0x37, 0x28, 0x5d, 0xa5, 0x92, 0xe1, 0xb0, 0x99, 0x7f, 0xa2, 0x7c,
    0x7a, 0xe0, 0x22, 0x1d, 0x28, 0x11, 0x82, 0xc8, 0x54, 0x8e, 0x8e, 0x8a, 0xbf, 0xdc, 0x48, 0xc4};
const DriveId kGoldenDrive = *DriveId::parse("0c5a3e1f-7b2d-4e9a-8f6c-1d2e3f4a5b6c");

base::SecretBytes key() { return base::SecretBytes::copy_of({kGoldenKey, sizeof kGoldenKey}); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto mode : {BackupMode::kMetadata, BackupMode::kComplete}) {
    MemorySource source({data, size});
    FrameReader reader(source, key(), kGoldenDrive, mode);
    Bytes plaintext;
    std::size_t frames = 0;
    for (;;) {
      const auto frame = read_frame(reader);
      if (!frame) break;
      if (!*frame) {
        // Read to the end: the writer's frames of the same plaintext read back the same.
        MemorySink sink;
        FrameWriter writer(sink, key(), kGoldenDrive, mode);
        if (!writer.write(plaintext) || !writer.finish()) std::abort();
        MemorySource again(sink.bytes());
        FrameReader rereader(again, key(), kGoldenDrive, mode);
        Bytes back(plaintext.size());
        if (!rereader.read(back) || back != plaintext || !rereader.check_trailing()) std::abort();
        return 0;
      }
      const Bytes& opened = **frame;
      if (opened.size() > kMaxSealedFrameBytes - 40) std::abort();
      plaintext.insert(plaintext.end(), opened.begin(), opened.end());
      if (++frames > size / 44 + 1) std::abort();  // every frame takes at least 44 bytes
    }
  }
  return 0;
}
