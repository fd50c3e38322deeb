// The stored form of the passphrase KDF's parameters. Reading never crashes and fails only as
// JsonRejected or KdfParamsRejected; what it reads comes back unchanged through the written form;
// and the range check accepts exactly the documented bounds, judged here from the constants
// rather than by the check itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tamblorix/crypto/kdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamblorix::crypto;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto params = kdf::from_json(text);
  if (!params) {
    const error::ErrorKind kind = params.error().kind();
    if (kind != error::ErrorKind::kJsonRejected && kind != error::ErrorKind::kKdfParamsRejected) {
      std::abort();
    }
    return 0;
  }
  const auto again = kdf::from_json(kdf::to_json(*params));
  if (!again || *again != *params) std::abort();

  const bool in_range = params->m_cost_kib >= kdf::kMinMemoryKib &&
                        params->m_cost_kib <= kdf::kMaxMemoryKib && params->t_cost >= 1 &&
                        params->t_cost <= kdf::kMaxPasses && params->p_cost >= 1 &&
                        params->p_cost <= kdf::kMaxLanes;
  const auto checked = kdf::check_params(*params);
  if (checked.has_value() != in_range) std::abort();
  if (!checked && checked.error().kind() != error::ErrorKind::kKdfParamsRejected) std::abort();
  return 0;
}
