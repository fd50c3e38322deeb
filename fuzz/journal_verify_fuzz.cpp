// The two journal verifiers over untrusted transport bytes; the first byte picks one (even: an
// entry, odd: a head), the rest is the text. Verification runs against the sample drive, the
// sample device's key and the sample parent, the arguments the seed corpus was signed for, so
// mutations of the seeds reach every check. Whatever is accepted must write back to transport
// bytes that verify again to an equal record, and writing that again must give the same bytes.
#include <cstdint>
#include <cstdlib>

#include "journal_sample.hpp"

namespace {

using namespace tamblorix::sync;

const tamblorix::base::Bytes kPublicKey = [] {
  const auto key = testing::signing_key().public_bytes();
  return tamblorix::base::Bytes(key.begin(), key.end());
}();
const journal::Hash kParent = testing::sample_parent();

template <class Record, class Verify>
void check_round_trip(const journal::Result<Record>& accepted, Verify&& verify) {
  if (!accepted) return;
  const auto text = accepted->to_transport_json();
  if (!text) std::abort();  // the parser let through only valid UTF-8
  const auto again = verify(*text);
  if (!again || !(*again == *accepted)) std::abort();
  const auto text_again = again->to_transport_json();
  if (!text_again || *text_again != *text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const tamblorix::base::ByteView input(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto verify = [](tamblorix::base::ByteView bytes) {
      return journal::verify_entry(bytes, testing::kDrive, kPublicKey, kParent);
    };
    check_round_trip(verify(input), verify);
  } else {
    const auto verify = [](tamblorix::base::ByteView bytes) {
      return journal::verify_head(bytes, testing::kDrive, kPublicKey);
    };
    check_round_trip(verify(input), verify);
  }
  return 0;
}
