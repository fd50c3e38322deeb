#include "tamblorix/app/json_text.hpp"

namespace tamblorix::app::json_text {
namespace {

template <class Json>
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string compact(const nlohmann::ordered_json& value) { return dump(value); }
std::string compact(const nlohmann::json& value) { return dump(value); }

}  // namespace tamblorix::app::json_text
