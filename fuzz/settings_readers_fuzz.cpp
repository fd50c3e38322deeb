// The stored settings as the catalogue hands them back, and the two structured settings
// arguments. A stored value never fails to read: what it reads to is always a value a change
// could have written, and writing it back reads to the same value.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/handlers/settings.hpp"

namespace settings = tamblorix::app::handlers::settings;
namespace dto = tamblorix::app::dto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto [upload, download] = settings::slots_of(text);
  if (upload < 1 || upload > settings::kMaxSlots || download < 1 ||
      download > settings::kMaxSlots) {
    std::abort();
  }
  if (settings::slots_of(settings::encode_slots(upload, download)) != std::pair(upload, download)) {
    std::abort();
  }
  const auto retention = settings::retention_of(text);
  if (retention.keep_last == 0) std::abort();
  if (!(settings::retention_of(settings::encode_retention(retention)) == retention)) std::abort();

  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  (void)dto::read_version_retention(value);
  (void)dto::read_backup_mode(value);
  return 0;
}
