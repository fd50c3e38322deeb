// A pasted pairing response on a device that holds the sample offer. Reading, verifying and
// previewing must agree: a response verifies exactly when its preview answers the offer, and
// then both name the same device with the same keys; one the reader refuses is refused by both.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pairing_sample.hpp"

namespace {

using namespace tamblorix::app;
namespace sample = testing::pairing_sample;

const auto kDrive = sample::drive();
const auto kChallenge = sample::challenge();

bool same(const pairing::VerifiedJoiner& a, const pairing::VerifiedJoiner& b) {
  return a.device_id == b.device_id && a.display_name == b.display_name &&
         a.platform == b.platform && a.signing_pub == b.signing_pub &&
         a.exchange_pub == b.exchange_pub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool read = size <= pairing::kMaxResponseBytes && pairing::read_response(text).has_value();
  const auto verified = pairing::verify_response(text, kChallenge, kDrive, sample::kNow);
  const auto previewed = pairing::preview_response(text, &kChallenge, kDrive, sample::kNow);
  const auto without_offer = pairing::preview_response(text, nullptr, kDrive, sample::kNow);
  if ((verified || previewed) && !read) std::abort();
  if (previewed.has_value() != without_offer.has_value()) std::abort();
  if (verified.has_value() != (previewed && previewed->offer_problem.empty())) std::abort();
  if (without_offer && without_offer->offer_problem != "pairing:no_challenge") std::abort();
  if (verified) {
    if (!same(*verified, previewed->joiner) || !same(*verified, without_offer->joiner)) {
      std::abort();
    }
    if (pairing::fingerprint(verified->signing_pub, verified->exchange_pub).size() != 24) {
      std::abort();
    }
  }
  return 0;
}
