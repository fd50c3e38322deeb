// A key transport fetched from the provider by the sample joining device. Whatever the reader
// takes must write back to a text that reads to the same text again; a transport that opens can
// only hold the master key that the sample admitting device sealed, since only it can sign one.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pairing_sample.hpp"

namespace {

using namespace tamblorix::app;
namespace sample = testing::pairing_sample;

const auto kPeer = sample::joiner();
const auto kSigning = sample::admitter_signing();
const auto kMaster = sample::master_key();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto read = pairing::read_transport(text)) {
    const auto written = pairing::write_transport(*read);
    if (!written) std::abort();
    const auto again = pairing::read_transport(*written);
    if (!again) std::abort();
    const auto rewritten = pairing::write_transport(*again);
    if (!rewritten || *rewritten != *written) std::abort();
  }
  const auto opened = pairing::open_transport(text, kPeer.exchange.secret_bytes(), sample::drive(),
                                              sample::kAdmitterText, kSigning.public_bytes(),
                                              kPeer.device, sample::nonce(), sample::kNow);
  if (opened && !(*opened == kMaster)) std::abort();
  return 0;
}
